/*
 * Reads an XML document forward through a byte window and turns its schema section into field
 * definitions and its row elements into dataset records. XmlTextReader pulls stream bytes into
 * FText through More, drops what FPos has passed, and searches or consumes that window with Find,
 * Match, SkipTo and ReadTo. Read sorts each node by what follows "<" and hands a start tag's
 * attribute text to a small lexer. ReadXmlSchema fills Defs and a NameMap of "rs:name=name"
 * entries, and ReadXmlRows uses that map to match row attributes to fields. SetFieldFromXmlText
 * converts each attribute's text according to the field's data type.
 */
#include "engines/virttable/VtXml.h"

#include <cmath>

#include "engines/virttable/VtClasses.h"
#include "engines/virttable/VtParser.h"
#include "engines/virttable/VtTypes.h"
#include "platform/db/Fields.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Utf.h"

namespace vt {

namespace {

// Marked noreturn, so value-returning helpers such as Digit need no value after calling it.
[[noreturn]] void InvalidDocument() { throw Exception(u"Invalid XML document"); }

String Upper(const String& S) { return UpperCase(S); }

// The lexer of one start tag's attributes: ":" "<" "=" ">" and no keywords.
class TXmlParser : public TParser {
 public:
  // Replaces the base settings with the attribute lexer's symbol set once the base part is built.
  explicit TXmlParser(std::u16string_view Text) : TParser(Text) { TXmlParser::SetDefaults(); }
  void SetDefaults() override {
    TParser::SetDefaults();
    // Built once and shared by every parser. FSymbolLexems only points at it, so it has to outlive
    // them. ParseAttributes tests for the codes 16, 18, 19 and 20.
    static const TLexemList symbols = [] {
      TLexemList l;
      l.Add(u":", 16);
      l.Add(u"<", 18);
      l.Add(u"=", 19);
      l.Add(u">", 20);
      l.Sort();
      return l;
    }();
    FSymbolLexems = &symbols;
    // Only these four characters start a symbol.
    FSymbolChars = TCharSet{};
    for (char16_t c : {u':', u'<', u'=', u'>'}) FSymbolChars.Add(c);
    // Keyword and comment recognition are switched off, so every word comes back as a plain
    // identifier.
    FKeywordLexems = nullptr;
    FOmitKeywords = true;
    FCommentBegin.clear();
    FOmitInlineComment = true;
  }
};

}  // namespace

String DecodeXmlEntities(const String& Text, bool DecodeHTMLEntities) {
  // With no "&" there is nothing to decode, and the text is returned as given.
  if (Text.find(u'&') == String::npos) return Text;
  WideStringBuilder s(Text, static_cast<int>(Text.size()));
  static const std::pair<const char16_t*, const char16_t*> kNumeric[] = {
      {u"&#x27;", u"'"},  {u"&#x39;", u"'"}, {u"&#x92;", u"'"}, {u"&#x96;", u"'"},   {u"&#x22;", u"\""},
      {u"&#x3c;", u"<"},  {u"&#x3e;", u">"}, {u"&#x26;", u"&"}, {u"&#13;", u"\r"},   {u"&#10;", u"\n"}};
  static const std::pair<const char16_t*, const char16_t*> kNamed[] = {
      {u"&amp;", u"&"}, {u"&quot;", u"\""}, {u"&gt;", u">"}, {u"&lt;", u"<"}};
  // Numeric references are decoded whatever the flag is, and named ones only when
  // DecodeHTMLEntities is set. For example, "x&lt;y" becomes "x<y" only with the flag and stays as
  // it is without it.
  for (const auto& [from, to] : kNumeric) s.Replace(from, to);
  if (DecodeHTMLEntities)
    for (const auto& [from, to] : kNamed) s.Replace(from, to);
  return s.ToString();
}

// ---- XmlTextReader ----

XmlTextReader::XmlTextReader(TStream& Stream, bool DecodeHTMLEntities) : FStream(Stream), FDecode(DecodeHTMLEntities) {
  // Reading always starts from the stream's beginning. FLeft counts the bytes still to load and is
  // clamped at zero for a negative size.
  Stream.SetPosition(0);
  FLeft = std::max<Int64>(Stream.Size(), 0);
}

bool XmlTextReader::More() {
  if (FLeft <= 0) return false;
  // What was consumed goes first, so the window holds the node being read and no more.
  if (FPos > 0) {
    FText.erase(0, FPos);
    FPos = 0;
  }
  const std::size_t old = FText.size();
  // Loads at most kWindow bytes per call.
  const std::size_t want = static_cast<std::size_t>(std::min<Int64>(FLeft, static_cast<Int64>(kWindow)));
  FText.resize(old + want);
  const Int64 got = FStream.Read(FText.data() + old, static_cast<Int64>(want));
  FText.resize(old + static_cast<std::size_t>(std::max<Int64>(got, 0)));
  // A failed or empty read sets FLeft to zero, so later calls stop at once. Otherwise it counts
  // down: with FLeft 100 and 40 bytes read, FText grows by 40 and FLeft becomes 60.
  FLeft = got > 0 ? FLeft - got : 0;
  return got > 0;
}

bool XmlTextReader::Ensure(std::size_t N) {
  // Loads until N unread bytes are held or the stream runs out.
  while (FText.size() - FPos < N)
    if (!More()) return false;
  return true;
}

std::size_t XmlTextReader::Find(std::string_view What) {
  // Kept relative to FPos, because More shifts the buffer and resets FPos to zero.
  std::size_t from = 0;  // bytes after FPos already searched
  for (;;) {
    const std::size_t p = FText.find(What, FPos + from);
    if (p != std::string::npos) return p;
    const std::size_t held = FText.size() - FPos;
    // The next search starts What.size()-1 bytes before the end of the held data, so a match split
    // across two loads is still found. For example, with 10 bytes held and "-->", it restarts at
    // offset 8.
    from = held >= What.size() ? held - What.size() + 1 : 0;
    if (!More()) return std::string::npos;
  }
}

void XmlTextReader::Fail(const char16_t* Message) {
  // Setting the Error state makes every later Read return false.
  FState = XmlReadState::Error;
  throw XmlException(Message);
}

bool XmlTextReader::Match(std::string_view What) {
  // Consumes only on an exact match. Otherwise FPos stays where it was, though more bytes may have
  // been loaded.
  if (!Ensure(What.size()) || FText.compare(FPos, What.size(), What) != 0) return false;
  FPos += What.size();
  return true;
}

bool XmlTextReader::SkipTo(std::string_view What) {
  const std::size_t p = Find(What);
  if (p == std::string::npos) {
    // On a miss, everything held counts as consumed.
    FPos = FText.size();
    return false;
  }
  FPos = p + What.size();
  return true;
}

bool XmlTextReader::ReadTo(std::string_view What, String& Out, bool IncludeFirst) {
  Out.clear();
  const std::size_t p = Find(What);
  if (p == std::string::npos) return false;
  // Converts the bytes from FPos up to the delimiter, plus its first byte when IncludeFirst is
  // set. FPos is left on the delimiter, not past it.
  Out = sys::Utf8ToUtf16(std::string_view(FText).substr(FPos, p - FPos + (IncludeFirst ? 1 : 0)));
  FPos = p;
  return true;
}

void XmlTextReader::MoveToAttribute(int i) {
  // Copies attribute i into the current name, value and prefix. Unlike Fail, an index out of range
  // does not change the reader's state.
  if (i < 0 || i >= AttributeCount()) throw XmlException(u"Attribute not found (" + IntToStr(i) + u")");
  FName = FAttrNames[static_cast<std::size_t>(i)];
  FValue = FAttrValues[static_cast<std::size_t>(i)];
  FPrefix = FAttrPrefix[static_cast<std::size_t>(i)];
}

const String& XmlTextReader::Items(int i) const {
  if (i < 0 || i >= AttributeCount()) throw XmlException(u"Attribute not found (" + IntToStr(i) + u")");
  return FAttrValues[static_cast<std::size_t>(i)];
}

void XmlTextReader::ParseAttributes(const String& Text) {
  TXmlParser p(Text);
  int code = p.GetNextToken();
  for (;;) {
    // The tag ends at the end of the text or at "<" or ">". Tokens that are not identifiers,
    // before a name, are skipped.
    if (code == lxEnd || code == 18 || code == 20) break;
    if (code != lxIdent) {
      code = p.GetNextToken();
      continue;
    }
    String name = p.Lexem();
    while ((code = p.GetNextToken()) == lxIdent) name = p.Lexem();
    String prefix;
    // For "rs:name" the prefix is "rs" and the name stays the full "rs:name".
    if (code == 16) {
      if (p.GetNextToken() != lxIdent) Fail(u"Invalid XML");
      prefix = name;
      name = prefix + u":" + p.Lexem();
      code = p.GetNextToken();
    }
    // A name without "=" is dropped, and the token already read is looked at again.
    if (code != 19) continue;
    code = p.GetNextToken();
    if (code != lxIdent && code != lxString) Fail(u"Invalid XML");
    // The three vectors grow together, so index i describes one attribute in each.
    FAttrNames.push_back(std::move(name));
    FAttrValues.push_back(DecodeXmlEntities(p.Lexem(), FDecode));
    FAttrPrefix.push_back(std::move(prefix));
    code = p.GetNextToken();
  }
}

bool XmlTextReader::Read() {
  // Cleared first, so a node without attributes never reports the previous node's attributes.
  FAttrNames.clear();
  FAttrPrefix.clear();
  FAttrValues.clear();
  if (FState != XmlReadState::Initial && FState != XmlReadState::Interactive) return false;
  XmlNodeType type = ntNone;
  // Just after a start tag, the unread bytes up to the next "<" decide whether a text node
  // follows. Whitespace alone does not count as text.
  if (FNodeType == ntElement) {
    // Text follows a start tag when a name, number or punctuation character of a value comes before
    // the next "<".
    for (std::size_t i = 0; Ensure(i + 1) && FText[FPos + i] != '<'; ++i) {
      const char c = FText[FPos + i];
      if (c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        type = ntText;
        break;
      }
    }
  }
  if (type == ntNone) {
    // No further "<" means the document is over.
    if (!SkipTo("<")) {
      FState = XmlReadState::EndOfFile;
      return false;
    }
    // The marker is consumed, so each case below starts right after it.
    if (Match("?")) type = ntDeclaration;
    else if (Match("!--")) type = ntComment;
    else if (Match("!DOCTYPE")) type = ntDocumentType;
    else if (Match("/")) type = ntEndElement;
    else type = ntElement;
  }
  FState = XmlReadState::Interactive;
  FNodeType = type;
  FName.clear();
  FValue.clear();
  FPrefix.clear();
  String text;
  switch (type) {
    case ntElement: {
      // Keeps the ">", which ParseAttributes stops at and the branch below cuts the name at.
      if (!ReadTo(">", text, true)) return false;
      std::size_t space = text.find(u' ');
      // The name is what comes before the first space. Without a space, as in "row>" or "br/>", it
      // is everything before ">", and there are no attributes.
      String name = Trim(space == String::npos ? String() : text.substr(0, space));
      if (name.empty()) {
        const std::size_t gt = text.find(u'>');
        name = Trim(text.substr(0, gt));
        text.clear();
      } else {
        text.erase(0, space);
      }
      ParseAttributes(text);
      // Keeps any trailing "/", which lets the text case tell a self-closed tag. The reported name
      // drops it, so "br/" is reported as "br".
      FCurrElementName = name;
      if (!name.empty() && name.back() == u'/') name.pop_back();
      FName = name;
      return true;
    }
    case ntEndElement: {
      // The name is what lies between "</" and ">". A missing ">" returns false.
      const bool found = ReadTo(">", text);
      FName = Trim(text);
      return found;
    }
    case ntComment:
      if (!ReadTo("-->", text)) Fail(u"Invalid comment tag");
      FValue = Trim(text);
      return true;
    case ntDeclaration:
      // In `<?xml version="1.0"?>` the name is "xml" and the value is `version="1.0"`.
      ReadTo(" ", text);
      FName = Trim(text);
      if (!ReadTo("?>", text)) Fail(u"Invalid declaration tag");
      FValue = Trim(text);
      return true;
    case ntDocumentType:
      // A document type has to carry "[<", or the document is rejected.
      if (!ReadTo("[<", text)) Fail(u"Invalid Document type tag");
      FName = Trim(text);
      ReadTo(">]", text);
      FValue = Trim(text);
      return true;
    case ntText: {
      std::string end = "</";
      // The end tag is rebuilt only from the element name's ASCII letters, "." and ":".
      for (char16_t c : FCurrElementName)
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' || c == u':') end += static_cast<char>(c);
      end += ">";
      if (FCurrElementName.empty() || FCurrElementName.back() != u'/')
        if (Ensure(1)) ++FPos;
      // The value runs to the matching end tag, and FPos stays on it, so the next Read reports
      // that end element.
      ReadTo(end, text);
      FValue = DecodeXmlEntities(text, FDecode);
      return true;
    }
    default: return true;
  }
}

// ---- schema and rows ----

TFieldType XmlTypeToFieldType(const String& XmlType, const String& DbType, bool Long, bool Fixed, const TComponent* Owner) {
  (void)Fixed;
  struct Row {
    const char16_t* Xml;
    const char16_t* Db;  // nullptr: absent
    Word Code;
    Word LongCode;
  };
  // Rows are tried in order and the first match wins. A null Db matches only an empty DbType. For
  // example, "string" with no database type gives dtWideString, or dtWideMemo when Long is set.
  static const Row kRows[] = {
      {u"i8", nullptr, dtInt64, dtInt64},           {u"bin.hex", nullptr, dtBytes, dtBlob},
      {u"boolean", nullptr, dtBoolean, dtBoolean},  {u"string", u"variant", dtVariant, dtVariant},
      {u"string", nullptr, dtWideString, dtWideMemo}, {u"string", u"str", dtString, dtMemo},
      {u"string", u"string", dtString, dtMemo},     {u"i8", u"currency", dtCurrency, dtCurrency},
      {u"number", u"currency", dtCurrency, dtCurrency}, {u"datetime", u"variantdate", dtDateTime, dtDateTime},
      {u"date", nullptr, dtDate, dtDate},           {u"time", nullptr, dtTime, dtTime},
      {u"datetime", u"timestamp", dtDateTime, dtDateTime}, {u"number", u"decimal", dtCurrency, dtCurrency},
      {u"float", nullptr, dtFloat, dtFloat},        {u"extended", nullptr, dtExtended, dtExtended},
      {u"uuid", nullptr, dtGuid, dtGuid},           {u"number", u"numeric", dtFMTBCD, dtFMTBCD},
      {u"r4", nullptr, dtSingle, dtSingle},         {u"i2", nullptr, dtInt16, dtInt16},
      {u"ui2", nullptr, dtUInt16, dtUInt16},        {u"i1", nullptr, dtInt8, dtInt8},
      {u"ui1", nullptr, dtUInt8, dtUInt8},          {u"int", nullptr, dtInt32, dtInt32},
      {u"ui4", nullptr, dtUInt32, dtUInt32},        {u"ui8", nullptr, dtInt64, dtInt64},
  };
  for (const Row& r : kRows)
    if (XmlType == r.Xml && (r.Db ? DbType == r.Db : DbType.empty()))
      return TFieldTypeMap::GetFieldType(Long ? r.LongCode : r.Code);
  // Any combination not in the table, such as "number" with an empty database type, is reported as
  // unsupported.
  DatabaseError(u"Data type is not supported", Owner);
}

void ReadXmlSchema(XmlTextReader& Reader, TFieldDefs& Defs, std::vector<String>& NameMap, const TComponent* Owner) {
  while (Reader.Read()) {
    // The section ends at the closing S:Schema tag, whatever its case.
    if (Reader.NodeType() == ntEndElement && Upper(Reader.Name()) == u"S:SCHEMA") break;
    if (Reader.NodeType() != ntElement || Upper(Reader.Name()) != u"S:ATTRIBUTETYPE") continue;
    String name;
    for (int i = 0; i < Reader.AttributeCount(); ++i)
      if (LowerCase(Reader.AttributeName(i)) == u"name") name = Reader.Items(i);
    // An rs:name becomes the field's name, and NameMap remembers the short name that rows use. For
    // example, name="c0" rs:name="Cust ID" gives the field "Cust ID" and the entry "Cust ID=c0".
    for (int i = 0; i < Reader.AttributeCount(); ++i)
      if (LowerCase(Reader.AttributeName(i)) == u"rs:name") {
        NameMap.push_back(Reader.Items(i) + u"=" + name);
        name = Reader.Items(i);
      }
    for (;;) {
      // Other nodes before the S:datatype element are skipped, but the document must not end
      // first.
      if (!Reader.Read()) InvalidDocument();
      if (Reader.NodeType() == ntElement && Upper(Reader.Name()) == u"S:DATATYPE") break;
    }
    bool fixed = false, required = false, isLong = false, hasMax = false;
    double maxLength = 0;
    int precision = 0, scale = 0;
    String xmlType, dbType;
    bool hasXml = false, hasDb = false;
    for (int i = 0; i < Reader.AttributeCount(); ++i) {
      const String a = LowerCase(Reader.AttributeName(i));
      const String& v = Reader.Items(i);
      if (a == u"rs:fixedlength") fixed = StrToBool(v);
      else if (a == u"rs:maybenull") required = !StrToBool(v);
      else if (a == u"dt:maxlength") {
        // maxlength is read in invariant format and must be finite.
        if (!TryStrToFloat(v, maxLength, TFormatSettings::Invariant()) || !std::isfinite(maxLength)) InvalidDocument();
        hasMax = true;
      } else if (a == u"rs:precision") precision = StrToInt(v);
      else if (a == u"rs:scale") scale = StrToInt(v);
      else if (a == u"dt:type") xmlType = LowerCase(v), hasXml = true;
      else if (a == u"rs:dbtype") dbType = LowerCase(v), hasDb = true;
      else if (a == u"rs:long") isLong = StrToBool(v);
    }
    // Each attribute type needs dt:type, rs:dbtype or both.
    if (!hasXml && !hasDb) InvalidDocument();
    // A "string" with neither a maxlength nor a database type therefore maps to dtVariant.
    if (!hasMax && !hasDb) dbType = u"variant";
    TFieldType type = XmlTypeToFieldType(xmlType, dbType, isLong, fixed, Owner);
    // Only a type that keeps its length gets one, and a long field never does: a long column declares
    // the largest length its source allows (1073741823, 2147483647), which means no limit.
    bool sized = !isLong;
    switch (type) {
      case ftString: case ftBCD: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftFixedChar:
      case ftWideString: case ftVariant: case ftGuid: case ftTimeStamp: case ftFMTBcd: case ftWideMemo: break;
      default: sized = false; break;
    }
    int size = 0;
    if (sized) {
      // A kept length is a 16-bit size: out of range (or negative) is a bad document, not a huge field.
      const double rounded = std::nearbyint(maxLength);
      // With maxlength="40.4" the size is 40. A value of 70000 on ftString, or above 32766 on
      // ftWideString, rejects the document.
      if (rounded < 0 || rounded > (type == ftWideString ? 32766 : 65535)) InvalidDocument();
      size = static_cast<int>(rounded);
    }
    // Byte fields without a fixed length become variable-length.
    if (type == ftBytes && !fixed) type = ftVarBytes;
    TFieldDef* def = Defs.Add(name, type, size, required);
    switch (type) {
      case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftDate: case ftTime:
      case ftDateTime: case ftLargeint: case ftTimeStamp: case ftLongWord: case ftShortint: case ftByte:
      case ftExtended: case ftSingle:
        def->SetPrecision(precision);
        break;
      case ftBCD: case ftFMTBcd:
        def->SetPrecision(precision);
        // For BCD types the size holds the scale, so rs:precision="19" rs:scale="4" gives
        // precision 19 and size 4.
        def->SetSize(scale);
        break;
      default: break;
    }
    if (fixed) def->SetAttributes(def->Attributes() | faFixed);
  }
}

namespace {

int Digit(char16_t c) {
  // Any non-digit rejects the document.
  if (c < u'0' || c > u'9') InvalidDocument();
  return c - u'0';
}

int Number(const String& S, std::size_t At, std::size_t Count) {
  int v = 0;
  // Callers check the length first. Number(u"0915", 0, 2) gives 9, and starting at 2 it gives 15.
  for (std::size_t i = 0; i < Count; ++i) v = v * 10 + Digit(S[At + i]);
  return v;
}

struct TClock {
  int Hour = 0, Minute = 0, Second = 0;
};

TClock IsoTime(const String& S, std::size_t At) {
  if (S.size() < At + 8) InvalidDocument();
  // Reads "hh:mm:ss" at offsets 0, 3 and 6. The separators are not checked, and anything after the
  // seconds is ignored.
  return {Number(S, At, 2), Number(S, At + 3, 2), Number(S, At + 6, 2)};
}

// A date before 1899-12-30 is negative and its time of day still counts forward, so the two are put
// together by EncodeDateTime, never by adding them.
double IsoDateTime(const String& Text) {
  String s = Text;
  // The sign is dropped, so the year is read from the four digits that follow.
  if (!s.empty() && s[0] == u'-') s.erase(0, 1);
  const std::size_t t = s.find(u'T');
  // A date needs all ten characters, a date and time nineteen.
  if (s.size() < 10 || (t != String::npos && s.size() < 19)) InvalidDocument();
  const int year = Number(s, 0, 4), month = Number(s, 5, 2), day = Number(s, 8, 2);
  if (t == String::npos) return EncodeDate(year, month, day);
  const TClock c = IsoTime(s, t + 1);
  return EncodeDateTime(year, month, day, c.Hour, c.Minute, c.Second, 0);
}

String WithDecimalSeparator(const String& Text) {
  String s = Text;
  for (char16_t& c : s)
    if (c == u'.') c = FormatSettings().DecimalSeparator;
  return s;
}

}  // namespace

void SetFieldFromXmlText(TField* Field, const String& Text) {
  // The conversion is chosen by the field's data type code, not by anything in the text.
  const Word code = TFieldTypeMap::GetDataType(Field->DataType());
  switch (code) {
    case dtSingle: Field->SetAsSingle(static_cast<float>(StrToFloat(WithDecimalSeparator(Text)))); break;
    case dtFloat: Field->SetAsFloat(StrToFloat(WithDecimalSeparator(Text))); break;
    case dtExtended: Field->SetAsExtended(StrToFloat(WithDecimalSeparator(Text))); break;
    case dtCurrency: case dtBCD: Field->SetAsCurrency(StrToCurr(WithDecimalSeparator(Text))); break;
    case dtFMTBCD: Field->SetAsString(WithDecimalSeparator(Text)); break;
    case dtDate: case dtDateTime: Field->SetAsDateTime(IsoDateTime(Text)); break;
    case dtTime: {
      const std::size_t t = Text.find(u'T');
      // The time comes after a "T" if there is one, otherwise from the start. It is put on a fixed
      // day so only the time of day is kept.
      const TClock c = IsoTime(Text, t == String::npos ? 0 : t + 1);
      Field->SetAsDateTime(EncodeDateTime(1000, 1, 1, c.Hour, c.Minute, c.Second, 0));
      break;
    }
    case dtBoolean: Field->SetAsBoolean(StrToBool(Text)); break;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: {
      TBytes bytes;
      String digits;
      auto flush = [&] {
        // Tab, CR and LF split the hex into runs, and each run needs an even count. For example,
        // "0a1B\r\nff" gives 0x0A, 0x1B and 0xFF. An empty run between CR and LF is accepted.
        if (digits.size() % 2 != 0) InvalidDocument();  // half a byte is no byte
        for (std::size_t i = 0; i < digits.size(); i += 2) {
          auto hex = [](char16_t c) -> int {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            throw EConvertError(u"'" + String(1, c) + u"' is not a valid hexadecimal digit");
          };
          bytes.push_back(static_cast<Byte>(hex(digits[i]) * 16 + hex(digits[i + 1])));
        }
        digits.clear();
      };
      for (char16_t c : Text) {
        if (c == u'\t' || c == u'\n' || c == u'\r') flush();
        else digits += c;
      }
      flush();
      Field->SetAsBytes(bytes);
      break;
    }
    default:
      // Wide types take the text unconverted, and all others go through SetAsString.
      if (Field->DataType() == ftWideString || Field->DataType() == ftWideMemo) Field->SetAsWideString(Text);
      else Field->SetAsString(Text);
      break;
  }
}

void ReadXmlRows(XmlTextReader& Reader, TDataSet& Table, const std::vector<String>& NameMap) {
  // Maps attribute names to fields for this call only, so later rows skip the lookups.
  std::map<String, TField*> cache;
  while (Reader.Read()) {
    if (Reader.NodeType() != ntElement || Upper(Reader.Name()) != u"Z:ROW") continue;
    Table.Append();
    try {
      for (int i = 0; i < Reader.AttributeCount(); ++i) {
        const String& attr = Reader.AttributeName(i);
        TField* field = nullptr;
        if (auto it = cache.find(attr); it != cache.end()) field = it->second;
        if (!field) field = Table.FindField(attr);
        // Tries the NameMap entries whose right side equals the attribute. With "Cust ID=c0",
        // attribute "c0" looks up "cust id".
        if (!field)
          for (const String& entry : NameMap) {
            const std::size_t eq = entry.find(u'=');
            if (eq != String::npos && entry.substr(eq + 1) == attr) {
              field = Table.FindField(LowerCase(entry.substr(0, eq)));
              if (field) break;
            }
          }
        // An attribute that matches no field rejects the document. Fields with no attribute keep
        // what Append gave them.
        if (!field) InvalidDocument();
        cache[attr] = field;
        SetFieldFromXmlText(field, Reader.Items(i));
      }
      Table.Post();
    } catch (...) {
      // Cancelling removes the appended record before the error propagates, so no half-filled row
      // is left behind.
      Table.Cancel();
      throw;
    }
  }
}

}  // namespace vt
