#include "engines/mdb/runtime/MdbLike.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace {

constexpr std::uint32_t kLikeFlags = sys::NORM_IGNORECASE | sys::SORT_STRINGSORT;

// A few elements on the stack, more on the heap: a LIKE over a short value and pattern, the case
// of every filter row, allocates nothing.
template <class T, std::size_t N>
class TSmallArray {
 public:
  explicit TSmallArray(std::size_t Size) : FData(Size <= N ? FInline : (FHeap = std::make_unique<T[]>(Size)).get()) {}
  T& operator[](std::size_t i) { return FData[i]; }
  T* Data() { return FData; }

 private:
  T FInline[N];
  std::unique_ptr<T[]> FHeap;
  T* FData;
};

// One character of the system code page: a single byte, or a lead byte with its trail byte.
struct TAnsiChar {
  const char* P = nullptr;
  std::size_t Length = 0;
  bool Is(char C) const { return Length == 1 && *P == C; }
};

// Splits an 8-bit text into its characters (Out has room for one a byte) and returns their number, so
// that matching never takes a trail byte for a character of its own: folded alone, the trail byte 0x61
// of one double-byte character would equal the 0x41 of another.
std::size_t SplitChars(std::string_view S, TAnsiChar* Out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < S.size();) {
    // No code page starts a longer character below 0x80.
    const std::size_t L =
        static_cast<unsigned char>(S[i]) < 0x80 ? 1 : std::min(std::max<std::size_t>(sys::CharLengthAt(S, i), 1), S.size() - i);
    Out[n++] = {S.data() + i, L};
    i += L;
  }
  return n;
}

// As equality folds: the locale's comparison of the two whole characters. A byte that is no character
// of the page (a lead byte cut off from its trail) decodes to the replacement character, which would
// make any two such bytes "equal": those compare as bytes only.
bool SameChar(const TAnsiChar& V, const TAnsiChar& P, bool CaseInsensitive) {
  if (V.Length == P.Length && std::memcmp(V.P, P.P, V.Length) == 0) return true;
  if (!CaseInsensitive) return false;
  if (V.Length == 1 && P.Length == 1 && static_cast<unsigned char>(*V.P) < 0x80 && static_cast<unsigned char>(*P.P) < 0x80)
    return sys::CompareStringA(sys::LOCALE_USER_DEFAULT, kLikeFlags, V.P, 1, P.P, 1) == sys::CSTR_EQUAL;
  char16_t VW[4], PW[4];
  const std::size_t VL = sys::AnsiToUtf16(std::string_view(V.P, V.Length), VW, 4);
  const std::size_t PL = sys::AnsiToUtf16(std::string_view(P.P, P.Length), PW, 4);
  if (VL == 0 || PL == 0 || VL > 4 || PL > 4) return false;
  for (std::size_t k = 0; k < VL; ++k)
    if (VW[k] == u'\uFFFD') return false;
  for (std::size_t k = 0; k < PL; ++k)
    if (PW[k] == u'\uFFFD') return false;
  return sys::CompareStringW(sys::LOCALE_USER_DEFAULT, kLikeFlags, VW, static_cast<int>(VL), PW, static_cast<int>(PL)) ==
         sys::CSTR_EQUAL;
}

struct TWideChar {
  char16_t C = 0;
  bool Is(char16_t Wanted) const { return C == Wanted; }
};

bool SameChar(const TWideChar& V, const TWideChar& P, bool CaseInsensitive) {
  if (V.C == P.C) return true;
  if (!CaseInsensitive) return false;
  return sys::CompareStringW(sys::LOCALE_USER_DEFAULT, kLikeFlags, &V.C, 1, &P.C, 1) == sys::CSTR_EQUAL;
}

// The units of a UTF-16 text, read in place.
struct TWideChars {
  const char16_t* P;
  TWideChar operator[](std::size_t i) const { return {P[i]}; }
};

// One pattern position: a literal character, "%" (any run) or "_" (any one character).
enum class TLikeItem : unsigned char { Literal, AnyRun, AnyOne };

// V[i] and Pattern[j] are characters (TAnsiChar or TWideChar) of the value and the pattern.
template <class T, class E, class TValue, class TPattern>
bool MatchLike(TValue& V, std::size_t N, TPattern& Pattern, std::size_t PatternLength, bool CaseInsensitive, E Escape) {
  // The pattern as items: an escape character makes the character after it a literal (a trailing
  // escape character stands for itself).
  TSmallArray<std::pair<TLikeItem, T>, 64> P(PatternLength);
  std::size_t M = 0;
  for (std::size_t j = 0; j < PatternLength; ++j) {
    const T Pc = Pattern[j];
    if (Escape != E(0) && Pc.Is(Escape) && j + 1 < PatternLength) {
      P[M++] = {TLikeItem::Literal, Pattern[++j]};
    } else if (Pc.Is(E('%'))) {
      P[M++] = {TLikeItem::AnyRun, Pc};
    } else if (Pc.Is(E('_'))) {
      P[M++] = {TLikeItem::AnyOne, Pc};
    } else {
      P[M++] = {TLikeItem::Literal, Pc};
    }
  }
  if (M == 0) return N == 0;
  bool AllRuns = true;
  for (std::size_t j = 0; j < M; ++j) AllRuns = AllRuns && P[j].first == TLikeItem::AnyRun;
  if (AllRuns) return M == 1 || N > 0;
  // Next[i] = match(value from i, pattern from j + 1); Cur[i] = match(value from i, pattern from j).
  TSmallArray<char, 256> NextRow(N + 1), CurRow(N + 1);
  char* Next = NextRow.Data();
  char* Cur = CurRow.Data();
  std::fill(Next, Next + N + 1, 0);
  Next[N] = 1;  // pattern exhausted with the value
  for (std::size_t j = M; j-- > 0;) {
    const auto [Kind, Pc] = P[j];
    const bool LastPercent = Kind == TLikeItem::AnyRun && j == M - 1;
    Cur[N] = LastPercent ? 1 : 0;
    for (std::size_t i = N; i-- > 0;) {
      bool R;
      if (LastPercent)
        R = true;
      else if (Kind == TLikeItem::AnyRun)
        R = Next[i] || (i + 1 < N && Cur[i + 1]);
      else
        R = (Kind == TLikeItem::AnyOne || SameChar(V[i], Pc, CaseInsensitive)) && Next[i + 1];
      Cur[i] = R ? 1 : 0;
    }
    std::swap(Cur, Next);
  }
  return Next[0] != 0;
}

}  // namespace

bool MatchLikeAnsi(std::string_view Value, std::string_view Pattern, bool CaseInsensitive, char Escape) {
  TSmallArray<TAnsiChar, 256> V(Value.size());
  TSmallArray<TAnsiChar, 64> P(Pattern.size());
  const std::size_t N = SplitChars(Value, V.Data());
  const std::size_t M = SplitChars(Pattern, P.Data());
  return MatchLike<TAnsiChar>(V, N, P, M, CaseInsensitive, Escape);
}

bool MatchLikeWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive, char16_t Escape) {
  TWideChars V{Value.data()}, P{Pattern.data()};
  return MatchLike<TWideChar>(V, Value.size(), P, Pattern.size(), CaseInsensitive, Escape);
}

bool MatchLikePatternAnsi(const char* Value, const char* Pattern, bool CaseInsensitive) {
  return MatchLikeAnsi(Value ? Value : "", Pattern ? Pattern : "", CaseInsensitive);
}

bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive) {
  return MatchLikeWide(Value ? Value : u"", Pattern ? Pattern : u"", CaseInsensitive);
}
