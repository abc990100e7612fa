#include "engines/mdb/runtime/MdbLike.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/Collation.h"

namespace {

constexpr std::uint32_t kLikeFlags = sys::NORM_IGNORECASE | sys::SORT_STRINGSORT;

bool SameChar(char V, char P, bool CaseInsensitive) {
  if (V == P) return true;
  if (!CaseInsensitive) return false;
  // A byte of a double-byte character is no character of its own: decoding it alone gives the
  // replacement character, which would make any two such bytes "equal".
  if (static_cast<unsigned char>(V) >= 0x80 || static_cast<unsigned char>(P) >= 0x80) return false;
  return sys::CompareStringA(sys::LOCALE_USER_DEFAULT, kLikeFlags, &V, 1, &P, 1) == sys::CSTR_EQUAL;
}

bool SameChar(char16_t V, char16_t P, bool CaseInsensitive) {
  if (V == P) return true;
  if (!CaseInsensitive) return false;
  return sys::CompareStringW(sys::LOCALE_USER_DEFAULT, kLikeFlags, &V, 1, &P, 1) == sys::CSTR_EQUAL;
}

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

// One pattern position: a literal character, "%" (any run) or "_" (any one character).
enum class TLikeItem : unsigned char { Literal, AnyRun, AnyOne };

template <class C>
bool MatchLike(std::basic_string_view<C> V, std::basic_string_view<C> Pattern, bool CaseInsensitive, C Escape) {
  // The pattern as items: an escape character makes the character after it a literal (a trailing
  // escape character stands for itself).
  TSmallArray<std::pair<TLikeItem, C>, 64> P(Pattern.size());
  std::size_t M = 0;
  for (std::size_t j = 0; j < Pattern.size(); ++j) {
    const C Pc = Pattern[j];
    if (Escape != C(0) && Pc == Escape && j + 1 < Pattern.size()) {
      P[M++] = {TLikeItem::Literal, Pattern[++j]};
    } else if (Pc == C('%')) {
      P[M++] = {TLikeItem::AnyRun, Pc};
    } else if (Pc == C('_')) {
      P[M++] = {TLikeItem::AnyOne, Pc};
    } else {
      P[M++] = {TLikeItem::Literal, Pc};
    }
  }
  const std::size_t N = V.size();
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
  return MatchLike<char>(Value, Pattern, CaseInsensitive, Escape);
}

bool MatchLikeWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive, char16_t Escape) {
  return MatchLike<char16_t>(Value, Pattern, CaseInsensitive, Escape);
}

bool MatchLikePatternAnsi(const char* Value, const char* Pattern, bool CaseInsensitive) {
  return MatchLikeAnsi(Value ? Value : "", Pattern ? Pattern : "", CaseInsensitive);
}

bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive) {
  return MatchLikeWide(Value ? Value : u"", Pattern ? Pattern : u"", CaseInsensitive);
}
