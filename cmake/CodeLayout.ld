/* The window's code, one page-aligned output section per library (added to the default linker script).
 *
 * Each column's per-row path runs through more code than the instruction cache holds, so its timings
 * depend on where that code lies modulo a page: which cache sets its lines fall into. With every
 * library's code in one section starting on a page boundary, a change to one library moves the others
 * by whole pages at most, and their figures stay where they were. In the default layout every
 * library's cold, then hot, then plain code are each pooled together, so a change to any one of them
 * shifted all the others by a few bytes, and moved their figures by up to three percent.
 *
 * Within a section: hot code, plain code, start-up code, cold code. */
SECTIONS
{
  .text.vellum.sys ALIGN(4096) : {
    *libvellum_sys.a:*(.text.hot .text.hot.*)
    *libvellum_sys.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_sys.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.rtl ALIGN(4096) : {
    *libvellum_rtl.a:*(.text.hot .text.hot.*)
    *libvellum_rtl.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_rtl.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.classes ALIGN(4096) : {
    *libvellum_classes.a:*(.text.hot .text.hot.*)
    *libvellum_classes.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_classes.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.store ALIGN(4096) : {
    *libvellum_store.a:*(.text.hot .text.hot.*)
    *libvellum_store.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_store.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.db ALIGN(4096) : {
    *libvellum_db.a:*(.text.hot .text.hot.*)
    *libvellum_db.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_db.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.db_testing ALIGN(4096) : {
    *libvellum_db_testing.a:*(.text.hot .text.hot.*)
    *libvellum_db_testing.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_db_testing.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.fieldlist ALIGN(4096) : {
    *libvellum_fieldlist.a:*(.text.hot .text.hot.*)
    *libvellum_fieldlist.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_fieldlist.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.virttable ALIGN(4096) : {
    *libvellum_virttable.a:*(.text.hot .text.hot.*)
    *libvellum_virttable.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_virttable.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.vlx ALIGN(4096) : {
    *libvellum_vlx.a:*(.text.hot .text.hot.*)
    *libvellum_vlx.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_vlx.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.kv ALIGN(4096) : {
    *libvellum_kv.a:*(.text.hot .text.hot.*)
    *libvellum_kv.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_kv.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.platform_engines ALIGN(4096) : {
    *libvellum_platform_engines.a:*(.text.hot .text.hot.*)
    *libvellum_platform_engines.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_platform_engines.a:*(.text.unlikely .text.unlikely.*)
  }
  .text.vellum.app ALIGN(4096) : {
    *libvellum_app.a:*(.text.hot .text.hot.*)
    *libvellum_app.a:*(.text .text._* .text.startup .text.startup.*)
    *libvellum_app.a:*(.text.unlikely .text.unlikely.*)
  }
}
INSERT BEFORE .text;
