/*
 * Supplies support routines for the virtual-table engine. It provides a key-to-integer list that
 * looks keys up by exact linear scan until Sort is called, and by ASCII case-insensitive binary
 * search after that. It also chooses a class-membership test, copies between UTF-8 and UTF-16 into
 * bounded buffers, and holds three singleton byte encodings (pass-through ANSI, little-endian
 * UTF-16 and UTF-8) plus a growable UTF-16 builder. The encodings and Marshal share one rule for
 * byte and character spans: a non-positive count does nothing, and any span outside the buffer
 * throws "Invalid buffer length". Once a list is sorted, Add rejects duplicate keys and inserts
 * each new key in order.
 */
#include "engines/virttable/VtClasses.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/classes/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/sys/CodePage.h"
#include "platform/sys/Utf.h"

namespace vt {

namespace {

// Every range check below fails through this one routine, so every out-of-range index or count
// raises the same message.
[[noreturn]] void InvalidBufferLength() { throw Exception(u"Invalid buffer length"); }

// Only the ASCII letters a–z are folded, so any other code unit compares by its raw value; for
// example u'q' (0x71) becomes u'Q' (0x51), while accented letters stay as they are.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Three-way comparison used by both Sort and the binary search. When one key is a prefix of the
// other, the shorter key sorts first, so "ab" against "ABC" gives -1.
int CompareKeysNoCase(std::u16string_view A, std::u16string_view B) {
  const std::size_t n = std::min(A.size(), B.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t a = AsciiUpper(A[i]), b = AsciiUpper(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

std::string ToUtf8(std::u16string_view S) { return sys::Utf16ToUtf8(S); }

// A broken sequence stands as one replacement character, reading resuming after its valid part, as
// this layer's texts always decoded.
std::u16string FromUtf8(std::string_view S) {
  std::u16string out;
  sys::Utf8ToUtf16(S, out, sys::TUtf8Malformed::PerSequence);
  return out;
}

std::string_view AsView(const TEncodingBytes& Bytes) {
  return std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

TEncodingBytes AsBytes(std::string_view S) { return TEncodingBytes(S.begin(), S.end()); }

// Copies N bytes to Bytes at ByteIndex, checked.
void PutAt(TEncodingBytes& Bytes, int ByteIndex, const void* Data, std::size_t N) {
  // The span test is written as N > size − ByteIndex, not ByteIndex + N > size, so that a huge N
  // cannot wrap around. With size 10 and index 8, N = 3 throws and N = 2 passes.
  if (ByteIndex < 0 || static_cast<std::size_t>(ByteIndex) > Bytes.size() || N > Bytes.size() - static_cast<std::size_t>(ByteIndex))
    InvalidBufferLength();
  // A zero-length copy is skipped, so memcpy never receives the data() of an empty vector.
  if (N) std::memcpy(Bytes.data() + ByteIndex, Data, N);
}

template <class Text>
Text Sub(const Text& S, int Index, int Count) {
  // A non-positive count returns an empty text before Index is checked, so Sub(s, 99, 0) does not
  // throw.
  if (Count <= 0) return Text();
  if (Index < 0 || static_cast<std::size_t>(Index) > S.size() || static_cast<std::size_t>(Count) > S.size() - static_cast<std::size_t>(Index))
    InvalidBufferLength();
  return S.substr(static_cast<std::size_t>(Index), static_cast<std::size_t>(Count));
}

}  // namespace

// ---- lists ----

int TIntValueStringList::Add(std::u16string_view S, int Code) {
  // An unsorted list accepts duplicate keys and keeps insertion order; the returned index is the
  // new last position.
  if (!FSorted) {
    FCodeStrings.push_back({String(S), Code});
    return GetCount() - 1;
  }
  int index = 0;
  // On a miss, FindKeyIndex leaves the insertion point in index, so the new item lands in order. A
  // match that differs only in ASCII case ("abc" against "ABC") counts as a duplicate and throws.
  if (FindKeyIndex(S, index)) throw Exception(u"String \"" + String(S) + u"\" is already in the list");
  FCodeStrings.insert(FCodeStrings.begin() + index, {String(S), Code});
  return index;
}

// Inserts at Index without checking Index and without looking at FSorted, so on a sorted list the
// caller must choose a position that keeps the order.
void TIntValueStringList::Insert(int Index, std::u16string_view Key, int Value) {
  FCodeStrings.insert(FCodeStrings.begin() + Index, {String(Key), Value});
}

void TIntValueStringList::Sort() {
  // stable_sort keeps keys that are equal apart from case in their previous relative order. From
  // here on, Add and FindKeyIndex take the binary-search path.
  std::stable_sort(FCodeStrings.begin(), FCodeStrings.end(),
                   [](const TIntValueItem& a, const TIntValueItem& b) { return CompareKeysNoCase(a.Key, b.Key) < 0; });
  FSorted = true;
}

bool TIntValueStringList::FindKeyIndex(std::u16string_view S, int& Index) const {
  // The unsorted lookup is exact and case-sensitive, unlike the sorted one. It returns the first
  // match, and sets Index to -1 on a miss.
  if (!FSorted) {
    for (int i = 0; i < GetCount(); ++i)
      if (FCodeStrings[static_cast<std::size_t>(i)].Key == S) {
        Index = i;
        return true;
      }
    Index = -1;
    return false;
  }
  // On a miss, lo ends at the first key that is greater than S. For keys A, C, E and S = "d": mid
  // 1 (C < d) gives lo 2; mid 2 (E > d) gives hi 1; Index becomes 2.
  int lo = 0, hi = GetCount() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = CompareKeysNoCase(FCodeStrings[static_cast<std::size_t>(mid)].Key, S);
    if (c == 0) {
      Index = mid;
      return true;
    }
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  Index = lo;
  return false;
}

// std::less gives a total order even over pointers into unrelated objects, which the built-in <
// does not; the result is -1, 0 or 1.
int ComparePointers(const void* A, const void* B) {
  const std::less<const void*> less;
  return less(A, B) ? -1 : (less(B, A) ? 1 : 0);
}

// ---- class test ----

std::string UnqualifiedClassName(const std::type_info& Type) {
  // __cxa_demangle returns a buffer from malloc, which the unique_ptr hands back to std::free.
  // Status 0 means success; on any other status the raw mangled name is used instead.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : Type.name();
  // Template arguments may hold "::" of their own: the scope ends at the last "::" before any "<".
  const std::size_t end = std::min(name.find('<'), name.size());
  // For "ns::Box<a::B>", end is 7 (the '<'), and the last "::" at or before it is at 2, so the
  // result is "Box<a::B>". With no '<', end is the length of the whole name.
  const std::size_t scope = name.rfind("::", end);
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

namespace {

// Whether Type or one of its bases has the name Name; the bases come from the language's own type
// descriptions.
bool ChainHasName(const std::type_info& Type, const std::string& Name) {
  // Only unqualified names are compared, so same-named classes in different namespaces match each
  // other.
  if (UnqualifiedClassName(Type) == Name) return true;
  // A single-base type description leads to one base; a multiple- or virtual-base description
  // lists every base. A type with no bases matches neither cast and yields false unless its own
  // name matched.
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&Type))
    return ChainHasName(*single->__base_type, Name);
  if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&Type))
    for (unsigned i = 0; i < multiple->__base_count; ++i)
      if (ChainHasName(*multiple->__base_info[i].__base_type, Name)) return true;
  return false;
}

}  // namespace

// A null object never passes; otherwise the decision is left to the class's IsInstance.
bool InheritsFromTest(const TObject* Object, const TVtClass& Class) { return Object && Class.IsInstance(Object); }

// The test uses the dynamic type of *Object and compares names only, so it does not depend on the
// identity of type_info objects.
bool ClassNameChainTest(const TObject* Object, const TVtClass& Class) {
  return Object && ChainHasName(typeid(*Object), Class.Name);
}

// A library module gets the name-chain test; any other module gets the IsInstance test.
TClassTest ClassTestFor(bool RunningModuleIsLibrary) {
  return RunningModuleIsLibrary ? &ClassNameChainTest : &InheritsFromTest;
}

// Fixed during static initialization with false, so the hook holds InheritsFromTest.
const TClassTest ClassTestHook = ClassTestFor(false);

// ---- UTF-8 ----

int WideToUtf8Buffer(char* Dest, int MaxDestBytes, const char16_t* Source, int SourceChars) {
  // A null source or a negative count returns 0 and writes nothing.
  if (!Source || SourceChars < 0) return 0;
  const std::string bytes = ToUtf8(std::u16string_view(Source, static_cast<std::size_t>(SourceChars)));
  const int n = static_cast<int>(bytes.size());
  // With no destination, the result is the encoded size without a terminator; for example "héllo"
  // gives 6.
  if (!Dest) return n;
  // An empty text, or a buffer too small for the whole encoding, returns 0 and leaves Dest
  // unchanged.
  if (n == 0 || n > MaxDestBytes) return 0;
  std::memcpy(Dest, bytes.data(), bytes.size());
  // When the source already ends in a zero character, the encoding ends in a zero byte, which
  // serves as the terminator and is counted.
  if (Dest[n - 1] == 0) return n;
  // The returned count includes the terminator: "ab" into an 8-byte buffer writes 'a', 'b', 0 and
  // returns 3.
  if (n < MaxDestBytes) {
    Dest[n] = 0;
    return n + 1;
  }
  // No room for the zero: the last character gives way (its continuation bytes are stepped over).
  int lead = n - 1;
  while (lead > 0 && (static_cast<unsigned char>(Dest[lead]) & 0xC0) == 0x80) --lead;
  // Example: "aé" encodes as 61 C3 A9 and exactly fills a 3-byte buffer. lead steps back from A9
  // to C3 at 1, Dest[1] becomes 0, and the result is 2.
  Dest[lead] = 0;
  return lead + 1;
}

int Utf8ToWideBuffer(char16_t* Dest, int MaxDestChars, const char* Source, int SourceBytes) {
  if (!Source || SourceBytes < 0) return 0;
  // Malformed input decodes by FromUtf8's rule, so the unit count can differ from the byte count.
  const std::u16string units = FromUtf8(std::string_view(Source, static_cast<std::size_t>(SourceBytes)));
  const int n = static_cast<int>(units.size());
  // Unlike WideToUtf8Buffer, a non-positive MaxDestChars also returns the needed count instead of
  // 0.
  if (!Dest || MaxDestChars <= 0) return n;
  if (n == 0 || n > MaxDestChars) return 0;
  std::memcpy(Dest, units.data(), units.size() * 2);
  if (Dest[n - 1] == 0) return n;
  if (n < MaxDestChars) {
    Dest[n] = 0;
    return n + 1;
  }
  int last = n - 1;
  // A low surrogate preceded by a high surrogate is dropped together with it, so no half pair is
  // left. Example: "a" plus D83D DE00 into 3 units: last moves from 2 to 1, Dest[1] becomes 0, and
  // the result is 2.
  if (last > 0 && Dest[last] >= 0xDC00 && Dest[last] <= 0xDFFF && Dest[last - 1] >= 0xD800 && Dest[last - 1] <= 0xDBFF) --last;
  Dest[last] = 0;
  return last + 1;
}

AnsiString EncodeUtf8(std::u16string_view S) { return ToUtf8(S); }
String DecodeUtf8(std::string_view S) { return FromUtf8(S); }
// ANSI text reaches UTF-8 through UTF-16, using the conversion routines of sys.
AnsiString AnsiToUtf8Text(std::string_view S) { return ToUtf8(sys::AnsiToUtf16(S)); }
AnsiString Utf8ToAnsiText(std::string_view S) { return sys::Utf16ToAnsi(FromUtf8(S)); }

// ---- encodings ----

Encoding* Encoding::Default() {
  // Each accessor builds its function-local static on first call, and the language makes that
  // initialization thread-safe. The object lives until exit, and callers never own the pointer.
  static Encoding instance;
  return &instance;
}

Encoding* Encoding::Unicode() {
  static UnicodeEncoding instance;
  return &instance;
}

Encoding* Encoding::UTF8() {
  static UTF8Encoding instance;
  return &instance;
}

// A non-positive count gives an empty view before any index check; otherwise the view points into
// Bytes and is valid only while Bytes is unchanged.
std::string_view Encoding::Range(const TEncodingBytes& Bytes, int Index, int Count) {
  if (Count <= 0) return {};
  if (Index < 0 || static_cast<std::size_t>(Index) > Bytes.size() ||
      static_cast<std::size_t>(Count) > Bytes.size() - static_cast<std::size_t>(Index))
    InvalidBufferLength();
  return AsView(Bytes).substr(static_cast<std::size_t>(Index), static_cast<std::size_t>(Count));
}

// The base encoding copies ANSI text byte for byte.
TEncodingBytes Encoding::GetBytes(const AnsiString& Chars) { return AsBytes(Chars); }

int Encoding::GetBytes(const AnsiString& Chars, int CharIndex, int CharCount, TEncodingBytes& Bytes, int ByteIndex) {
  if (CharCount <= 0) return 0;
  const AnsiString part = Sub(Chars, CharIndex, CharCount);
  PutAt(Bytes, ByteIndex, part.data(), part.size());
  // One ANSI character is one byte, so the byte count written equals CharCount.
  return CharCount;
}

// Wide text is narrowed to ANSI first, so in the indexed overload below CharIndex and CharCount
// count bytes of the narrowed text, not UTF-16 units.
TEncodingBytes Encoding::GetBytes(const String& Chars) { return GetBytes(sys::Utf16ToAnsi(Chars)); }

int Encoding::GetBytes(const String& Chars, int CharIndex, int CharCount, TEncodingBytes& Bytes, int ByteIndex) {
  return GetBytes(sys::Utf16ToAnsi(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

AnsiString Encoding::GetAnsiString(const TEncodingBytes& Bytes, int Index, int Count) {
  return AnsiString(Range(Bytes, Index, Count));
}

String Encoding::GetWideString(const TEncodingBytes& Bytes, int Index, int Count) {
  return sys::AnsiToUtf16(GetAnsiString(Bytes, Index, Count));
}

TEncodingBytes UnicodeEncoding::GetBytes(const AnsiString& Chars) { return GetBytes(sys::AnsiToUtf16(Chars)); }

int UnicodeEncoding::GetBytes(const AnsiString& Chars, int CharIndex, int CharCount, TEncodingBytes& Bytes, int ByteIndex) {
  return GetBytes(sys::AnsiToUtf16(Chars), CharIndex, CharCount, Bytes, ByteIndex);
}

TEncodingBytes UnicodeEncoding::GetBytes(const String& Chars) {
  // Each unit becomes two bytes, low byte first; u'A' (0x0041) gives 41 00.
  TEncodingBytes out(Chars.size() * 2);
  for (std::size_t i = 0; i < Chars.size(); ++i) {
    out[2 * i] = static_cast<Byte>(Chars[i] & 0xFF);
    out[2 * i + 1] = static_cast<Byte>(Chars[i] >> 8);
  }
  return out;
}

int UnicodeEncoding::GetBytes(const String& Chars, int CharIndex, int CharCount, TEncodingBytes& Bytes, int ByteIndex) {
  if (CharCount <= 0) return 0;
  const TEncodingBytes part = GetBytes(Sub(Chars, CharIndex, CharCount));
  PutAt(Bytes, ByteIndex, part.data(), part.size());
  // Returns bytes written, two for each unit.
  return 2 * CharCount;
}

AnsiString UnicodeEncoding::GetAnsiString(const TEncodingBytes& Bytes, int Index, int Count) {
  return sys::Utf16ToAnsi(GetWideString(Bytes, Index, Count));
}

String UnicodeEncoding::GetWideString(const TEncodingBytes& Bytes, int Index, int Count) {
  const std::string_view part = Range(Bytes, Index, Count);
  // An odd trailing byte is dropped by the halving: a 5-byte range yields two characters.
  String out(part.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(part[2 * i]) | (static_cast<unsigned char>(part[2 * i + 1]) << 8));
  return out;
}

// ANSI text is re-encoded as UTF-8 through UTF-16.
TEncodingBytes UTF8Encoding::GetBytes(const AnsiString& Chars) { return AsBytes(AnsiToUtf8Text(Chars)); }

int UTF8Encoding::GetBytes(const AnsiString&, int, int, TEncodingBytes&, int) { throw Exception(u"not implemented"); }

TEncodingBytes UTF8Encoding::GetBytes(const String& Chars) { return AsBytes(EncodeUtf8(Chars)); }

int UTF8Encoding::GetBytes(const String& Chars, int CharIndex, int CharCount, TEncodingBytes& Bytes, int ByteIndex) {
  // Characters are counted from 1 here; 0 or less starts at the first.
  const std::size_t from = static_cast<std::size_t>(std::max(CharIndex, 1) - 1);
  const std::u16string_view all(Chars);
  const std::u16string_view part =
      CharCount <= 0 || from >= all.size() ? std::u16string_view() : all.substr(from, static_cast<std::size_t>(CharCount));
  const AnsiString bytes = EncodeUtf8(part);
  PutAt(Bytes, ByteIndex, bytes.data(), bytes.size());
  // Returns UTF-8 bytes written, which can exceed CharCount for non-ASCII text.
  return static_cast<int>(bytes.size());
}

AnsiString UTF8Encoding::GetAnsiString(const TEncodingBytes& Bytes, int Index, int Count) {
  if (Count <= 0) return {};
  return Utf8ToAnsiText(Range(Bytes, Index, Count));
}

String UTF8Encoding::GetWideString(const TEncodingBytes& Bytes, int Index, int Count) {
  if (Count <= 0) return {};
  return DecodeUtf8(Range(Bytes, Index, Count));
}

// Destination must hold Length bytes. The source span is checked the same overflow-free way as
// PutAt.
void Marshal::Copy(const TEncodingBytes& Source, int StartIndex, int Length, void* Destination) {
  if (Length <= 0) return;
  if (StartIndex < 0 || static_cast<std::size_t>(StartIndex) > Source.size() ||
      static_cast<std::size_t>(Length) > Source.size() - static_cast<std::size_t>(StartIndex))
    InvalidBufferLength();
  std::memcpy(Destination, Source.data() + StartIndex, static_cast<std::size_t>(Length));
}

// Destination is not resized; the span must already fit within it, or the copy throws.
void Marshal::Copy(const void* Source, TEncodingBytes& Destination, int StartIndex, int Length) {
  if (Length <= 0) return;
  PutAt(Destination, StartIndex, Source, static_cast<std::size_t>(Length));
}

// ---- string builder ----

WideStringBuilder::WideStringBuilder(int Capacity) : FString(static_cast<std::size_t>(std::max(Capacity, 0)), u'\0') {}

// Starts from a zero-filled buffer of the given capacity (a negative capacity becomes 0) and then
// appends Value, which may grow it.
WideStringBuilder::WideStringBuilder(std::u16string_view Value, int Capacity) : WideStringBuilder(Capacity) { Append(Value); }

void WideStringBuilder::Reserve(int Extra) {
  const int capacity = Capacity();
  // Grows to the need plus half the current capacity. With capacity 10, length 8 and Extra 5, the
  // free room of 2 is short, so the buffer becomes 5 + 8 + 5 = 18.
  if (capacity - FActualLength < Extra) FString.resize(static_cast<std::size_t>(Extra + FActualLength + capacity / 2));
}

void WideStringBuilder::Append(std::u16string_view Value) {
  const int n = static_cast<int>(Value.size());
  Reserve(n);
  std::copy(Value.begin(), Value.end(), FString.begin() + FActualLength);
  FActualLength += n;
}

void WideStringBuilder::Insert(int Index, std::u16string_view Value) {
  if (Index < 0 || Index > FActualLength) throw Exception(u"Index out of range");
  const int n = static_cast<int>(Value.size());
  Reserve(n);
  // The copy runs backwards because the tail moves right within the same buffer. "abcd" with "XY"
  // inserted at 1 becomes "aXYbcd".
  std::copy_backward(FString.begin() + Index, FString.begin() + FActualLength, FString.begin() + FActualLength + n);
  std::copy(Value.begin(), Value.end(), FString.begin() + Index);
  FActualLength += n;
}

void WideStringBuilder::SetLength(int Value) {
  const int capacity = Capacity();
  // Grows by the same formula as Reserve, but tests Value against the free room rather than the
  // shortfall.
  if (capacity - FActualLength < Value) FString.resize(static_cast<std::size_t>(Value + FActualLength + capacity / 2));
  // Characters exposed by lengthening are zero-filled; a negative Value clamps the length to 0.
  if (Value > FActualLength) std::fill(FString.begin() + FActualLength, FString.begin() + Value, u'\0');
  FActualLength = std::max(Value, 0);
}

void WideStringBuilder::Replace(std::u16string_view OldValue, std::u16string_view NewValue) {
  // An empty OldValue leaves the text unchanged.
  if (OldValue.empty()) return;
  const std::u16string_view used(FString.data(), static_cast<std::size_t>(FActualLength));
  std::size_t at = used.find(OldValue);
  if (at == std::u16string_view::npos) return;
  // One pass into a new text: a text full of occurrences costs its length, not its length squared.
  std::u16string out;
  out.reserve(used.size());
  std::size_t from = 0;
  // The search resumes after each replaced occurrence, so replacement text is never rescanned and
  // matches do not overlap: replacing "aa" with "b" in "aaa" gives "ba".
  for (; at != std::u16string_view::npos; at = used.find(OldValue, from)) {
    out.append(used.substr(from, at - from));
    out.append(NewValue);
    from = at + OldValue.size();
  }
  out.append(used.substr(from));
  const int length = static_cast<int>(out.size());
  // The buffer grows only when the result exceeds the capacity; characters past the new length are
  // left as they were.
  if (length > Capacity()) FString.resize(static_cast<std::size_t>(length + Capacity() / 2));
  std::copy(out.begin(), out.end(), FString.begin());
  FActualLength = length;
}

}  // namespace vt
