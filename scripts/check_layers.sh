#!/usr/bin/env bash
# The layering check: every project include of a file ("folder/..." or <folder/...>) must name a folder
# its own folder may use. Modules depend only downward; engines never include each other or the app.
# Prints each offending include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

platform_below_store='platform/sys/ platform/rtl/ platform/classes/ platform/zip/ platform/db/ platform/store/'
mdb_runtime='engines/mdb/runtime/'
mdb_storage="$mdb_runtime engines/mdb/storage/"
mdb_components="$mdb_storage engines/mdb/components/"
mdb_query="$mdb_components engines/mdb/query/"

# allowed <folder>: the include prefixes files under <folder> may use (their own folder always).
allowed() {
  case "$1" in
    platform/sys) echo "platform/sys/" ;;
    platform/rtl) echo "platform/sys/ platform/rtl/" ;;
    platform/classes) echo "platform/sys/ platform/rtl/ platform/classes/" ;;
    platform/zip) echo "platform/sys/ platform/rtl/ platform/classes/ platform/zip/" ;;
    platform/db) echo "platform/sys/ platform/rtl/ platform/classes/ platform/db/" ;;
    platform/gui) echo "platform/sys/ platform/rtl/ platform/classes/ platform/gui/" ;;
    platform/store) echo "platform/sys/ platform/rtl/ platform/classes/ platform/store/" ;;
    platform/engines) echo "$platform_below_store platform/engines/" ;;
    # The Mdb engine is four modules of one engine, stacked: runtime < storage < components < query.
    # Each uses only those below it, never another engine.
    engines/mdb/runtime) echo "$platform_below_store platform/engines/ $mdb_runtime" ;;
    engines/mdb/storage) echo "$platform_below_store platform/engines/ $mdb_storage" ;;
    engines/mdb/components) echo "$platform_below_store platform/engines/ $mdb_components" ;;
    engines/mdb/query) echo "$platform_below_store platform/engines/ $mdb_query" ;;
    engines/mdb/*) echo "$platform_below_store platform/engines/ $1/" ;;
    engines/mdb) echo "$platform_below_store platform/engines/ engines/mdb/" ;;
    engines/*) echo "$platform_below_store platform/engines/ $1/" ;;
    app) echo "platform/ engines/ app/" ;;
    bench) echo "platform/ engines/ app/ bench/" ;;
    *) echo "" ;;
  esac
}

# The module folders: the platform's, every engine's (engines/<name>, engines/mdb/<part>), app, bench.
folders=(platform/sys platform/rtl platform/classes platform/zip platform/db platform/gui platform/store
         platform/engines app bench)
for d in engines/*/; do
  d=${d%/}
  if [[ $d == engines/mdb ]]; then
    for p in engines/mdb/*/; do [[ -d $p ]] && folders+=("${p%/}"); done
    folders+=(engines/mdb)
  else
    folders+=("$d")
  fi
done

status=0
for folder in "${folders[@]}"; do
  [[ -d $folder ]] || continue
  prefixes=$(allowed "$folder")
  # Files of this folder and its tests/ and testing/, not those of a nested module folder.
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      # "path" or <path>
      if [[ $line == *\"* ]]; then
        inc=${line#*\"}
        inc=${inc%%\"*}
      else
        inc=${line#*<}
        inc=${inc%%>*}
      fi
      [[ $inc == */* ]] || continue
      top=${inc%%/*}
      [[ $top == platform || $top == engines || $top == app || $top == bench ]] || continue
      ok=0
      for p in $prefixes; do [[ $inc == "$p"* ]] && ok=1 && break; done
      if [[ $ok == 0 ]]; then
        echo "layering: $file includes $inc (allowed: $prefixes)"
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
  done < <(find "$folder" -maxdepth 2 \( -path "$folder/*/*" -a ! -path "$folder/tests/*" -a ! -path "$folder/testing/*" -a ! -path "$folder/fuzz/*" \) -prune -o \
             -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
# Inside engines/mdb/query the files form stages, and a file includes only files of its own stage or
# of stages below it: messages < expressions (the parse tree and its services) < binding (the operator
# base, which binds names) < operators < statements (each statement's grammar and plan) < processor.
# The lexer, the first stage, sits below the module in engines/mdb/runtime.
# Every file needs a stage, so a new file is placed on purpose.
query_stage() {
  case "$1" in
    MdbQueryConst.h) echo 1 ;;
    MdbParseNesting.h|MdbConditionTarget.h|MdbValueKey.h|MdbIndexField.h|MdbExprNodes.*|MdbExprFunctions.cpp|\
    MdbExprAggregates.cpp|MdbExprVariable.*|MdbExprSubQuery.h|MdbExprTypeCheck.*|MdbExpression.*|MdbExpressionParser.cpp|\
    MdbExpressionSurgery.cpp) echo 2 ;;
    MdbRelationalAlgebra.*|MdbAOBinding.cpp) echo 3 ;;
    MdbAO*) echo 4 ;;
    MdbSQLProcessor.*|MdbQueryStartup.cpp) echo 6 ;;
    # A sub-query node runs a statement: its header is an expression, its running a statement's.
    MdbSQL*|MdbStoredFunction*|MdbExprSubQuery.cpp) echo 5 ;;
    *) echo 0 ;;
  esac
}
for file in engines/mdb/query/*.h engines/mdb/query/*.cpp; do
  name=${file##*/}
  stage=$(query_stage "$name")
  if [[ $stage == 0 ]]; then
    echo "layering: $file has no stage in scripts/check_layers.sh (query_stage)"
    status=1
    continue
  fi
  while IFS= read -r inc; do
    inc=${inc##*/}
    [[ $inc == "$name" ]] && continue
    istage=$(query_stage "$inc")
    if (( istage > stage )); then
      echo "layering: $file (stage $stage) includes $inc (stage $istage), a later stage of the query module"
      status=1
    fi
  done < <(grep -oE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engines/mdb/query/[A-Za-z0-9_]+\.h"' "$file" | grep -oE '[A-Za-z0-9_]+\.h' || true)
done
exit $status
