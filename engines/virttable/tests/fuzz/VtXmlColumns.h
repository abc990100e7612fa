// The columns of every type a rowset document declares, shared by the XML harness (the table it holds
// rows in) and its seeds (the documents): each column's name, the field it makes, its data type
// element's attributes and a value in the document's text form.
#pragma once

#include "platform/db/FieldTypes.h"

namespace vtfuzz {

struct TXmlColumn {
  const char16_t* Name;
  TFieldType Type;
  int Size;
  const char* DataType;  // the attributes of s:datatype
  const char* Value;     // a value of the column in a z:row attribute
};

inline constexpr TXmlColumn kXmlColumns[] = {
    {u"I1", ftShortint, 0, "dt:type='i1' dt:maxlength='1'", "-7"},
    {u"UI1", ftByte, 0, "dt:type='ui1' dt:maxlength='1'", "200"},
    {u"I2", ftSmallint, 0, "dt:type='i2' dt:maxlength='2'", "-32768"},
    {u"UI2", ftWord, 0, "dt:type='ui2' dt:maxlength='2'", "65535"},
    {u"I4", ftInteger, 0, "dt:type='int' dt:maxlength='4' rs:precision='10' rs:maybenull='false'", "123456"},
    {u"UI4", ftLongWord, 0, "dt:type='ui4' dt:maxlength='4'", "4000000000"},
    {u"I8", ftLargeint, 0, "dt:type='i8' dt:maxlength='8'", "-9000000000"},
    {u"F8", ftFloat, 0, "dt:type='float' dt:maxlength='8' rs:precision='15'", "1.5"},
    {u"R4", ftSingle, 0, "dt:type='r4' dt:maxlength='4'", "-2.25"},
    {u"EX", ftExtended, 0, "dt:type='extended' dt:maxlength='10'", "3.125"},
    {u"CY", ftCurrency, 0, "dt:type='number' rs:dbtype='currency' dt:maxlength='8'", "12.3456"},
    {u"NU", ftFMTBcd, 4, "dt:type='number' rs:dbtype='numeric' dt:maxlength='19' rs:precision='18' rs:scale='4'",
     "-98765.4321"},
    {u"BO", ftBoolean, 0, "dt:type='boolean' dt:maxlength='2'", "True"},
    {u"DA", ftDate, 0, "dt:type='date' dt:maxlength='6'", "2001-02-03"},
    {u"TI", ftTime, 0, "dt:type='time' dt:maxlength='6'", "13:14:15"},
    {u"DT", ftDateTime, 0, "dt:type='dateTime' rs:dbtype='variantdate' dt:maxlength='16'", "1850-06-07T13:14:15"},
    {u"WS", ftWideString, 12, "dt:type='string' dt:maxlength='12'", "wide &amp; &#x27;"},
    {u"ST", ftString, 12, "dt:type='string' rs:dbtype='str' dt:maxlength='12'", "text&#13;&#10;"},
    {u"ME", ftMemo, 0, "dt:type='string' rs:dbtype='str' rs:long='true' dt:maxlength='2147483647'", "memo"},
    {u"WM", ftWideMemo, 0, "dt:type='string' rs:long='true' dt:maxlength='1073741823'", "wide memo"},
    {u"VB", ftVarBytes, 8, "dt:type='bin.hex' dt:maxlength='8'", "0aFF"},
    {u"BY", ftBytes, 2, "dt:type='bin.hex' rs:fixedlength='true' dt:maxlength='2'", "0102"},
    {u"BL", ftBlob, 0, "dt:type='bin.hex' rs:long='true' dt:maxlength='2147483647'", "00112233&#10;4455"},
    {u"GU", ftGuid, 38, "dt:type='uuid' dt:maxlength='38'", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
    {u"VA", ftVariant, 0, "dt:type='string' rs:dbtype='variant' dt:maxlength='16'", "variant"},
};

}  // namespace vtfuzz
