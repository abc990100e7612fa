// Writes rowset XML documents into the folder given, as the XML harness's seed corpus: one with a
// column of every type (a row of values, a row of nulls, a row of edge values), one small document
// per type, and one with a byte-order mark, a declaration, a comment, a document type and renamed
// columns.
#include <string>
#include <vector>

#include "VtXmlColumns.h"
#include "platform/rtl/String.h"
#include "platform/sys/testing/SeedFiles.h"

namespace {

std::string Utf8(const char16_t* Text) { return StringToUTF8(Text); }

const char kHead[] =
    "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882' xmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
    "     xmlns:rs='urn:schemas-microsoft-com:rowset' xmlns:z='#RowsetSchema'>\n"
    "<s:Schema id='RowsetSchema'>\n <s:ElementType name='row' content='eltOnly'>\n";

std::string Column(const vtfuzz::TXmlColumn& C, int Number) {
  return "  <s:AttributeType name='" + Utf8(C.Name) + "' rs:number='" + std::to_string(Number) + "'><s:datatype " +
         C.DataType + "/></s:AttributeType>\n";
}

std::string Document(const std::vector<const vtfuzz::TXmlColumn*>& Columns, const std::vector<std::string>& Rows) {
  std::string doc = kHead;
  int n = 0;
  for (const vtfuzz::TXmlColumn* c : Columns) doc += Column(*c, ++n);
  doc += " </s:ElementType>\n</s:Schema>\n<rs:data>\n";
  for (const std::string& r : Rows) doc += "<z:row " + r + "/>\n";
  return doc + "</rs:data>\n</xml>\n";
}

std::string Values(const std::vector<const vtfuzz::TXmlColumn*>& Columns) {
  std::string row;
  for (const vtfuzz::TXmlColumn* c : Columns) row += Utf8(c->Name) + "='" + c->Value + "' ";
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = seeds::FolderArgument(argc, argv);
  if (!folder) return 2;
  std::vector<const vtfuzz::TXmlColumn*> all;
  for (const vtfuzz::TXmlColumn& c : vtfuzz::kXmlColumns) all.push_back(&c);

  const std::string edges =
      "I4='-2147483648' DA='1000-01-01' TI='00:00:00' DT='-0100-12-31T23:59:59' WS='' ST='' VB='' BY='' BL='' "
      "BO='0' CY='-922337203685477.5808' F8='1E308' NU='0' WM='&lt;x&gt;'";
  seeds::WriteSeed(*folder, "all-types.xml", Document(all, {Values(all), "I4='2'", edges}));

  for (const vtfuzz::TXmlColumn* c : all)
    seeds::WriteSeed(*folder, "type-" + Utf8(c->Name) + ".xml", Document({c}, {Values({c}), ""}));

  // Renamed columns: the rows use the short name, the fields take the long one.
  std::string renamed = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- rows -->\n"
                        "<!DOCTYPE rowset [<!ENTITY a 'b'>]>\n";
  renamed += kHead;
  renamed +=
      "  <s:AttributeType name='c1' rs:name='Long Name' rs:number='1'><s:datatype dt:type='string' "
      "dt:maxlength='20'/></s:AttributeType>\n"
      "  <s:AttributeType name='c2' rs:name='Amount' rs:number='2'><s:datatype dt:type='float'/></s:AttributeType>\n"
      " </s:ElementType>\n</s:Schema>\n<rs:data>\n"
      "<z:row c1='\xE5\x90\x8D&#x26;amp;' c2='2.5'/>\n<z:row c2='-1'/>\n</rs:data>\n</xml>\n";
  seeds::WriteSeed(*folder, "renamed.xml", renamed);
  return 0;
}
