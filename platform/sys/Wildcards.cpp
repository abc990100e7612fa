#include "platform/sys/Wildcards.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/sys/CodePage.h"
#include "platform/sys/Collation.h"

namespace sys {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The longest UTF-16 form of one character of either text form (a code page character is at most
// four bytes and never decodes to more units than bytes).
constexpr std::size_t kMaxUnits = 4;

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }
char16_t AsciiUpper(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C; }

// A text read character by character in place. Length(i) is the storage units of the character at
// i; Is(i, C) whether that character is the ASCII (or, in UTF-16, BMP) character C; Wide(i, L, Out)
// its UTF-16 form, 0 when it has none a comparison may trust.
class TWideText {
 public:
  using Unit = char16_t;
  TWideText(std::u16string_view S, bool CodeUnits) : FS(S), FCodeUnits(CodeUnits) {}
  std::size_t Size() const { return FS.size(); }
  const Unit* Data() const { return FS.data(); }
  std::size_t Length(std::size_t i) const {
    return !FCodeUnits && IsHighSurrogate(FS[i]) && i + 1 < FS.size() && IsLowSurrogate(FS[i + 1]) ? 2 : 1;
  }
  bool Is(std::size_t i, char16_t C) const { return C != 0 && FS[i] == C; }
  // The first position from From on holding the character C (one unit, never half of a pair), or
  // Size() when none does.
  std::size_t Find(std::size_t From, char16_t C) const {
    const std::size_t At = FS.find(C, From);
    return At == std::u16string_view::npos ? FS.size() : At;
  }
  static bool FindsUnit(char16_t C) { return !IsHighSurrogate(C) && !IsLowSurrogate(C); }
  std::size_t Wide(std::size_t i, std::size_t L, char16_t* Out) const {
    std::copy_n(FS.data() + i, L, Out);
    return L;
  }

 private:
  std::u16string_view FS;
  bool FCodeUnits;
};

class TAnsiText {
 public:
  using Unit = char;
  explicit TAnsiText(std::string_view S) : FS(S) {}
  std::size_t Size() const { return FS.size(); }
  const Unit* Data() const { return FS.data(); }
  std::size_t Length(std::size_t i) const {
    // No code page starts a longer character below 0x80.
    if (static_cast<unsigned char>(FS[i]) < 0x80) return 1;
    return std::min(std::max<std::size_t>(CharLengthAt(FS, i), 1), FS.size() - i);
  }
  bool Is(std::size_t i, char16_t C) const { return C != 0 && C < 0x80 && FS[i] == static_cast<char>(C); }
  // A byte found in 8-bit text may be a trail byte: no skipping ahead here.
  std::size_t Find(std::size_t From, char16_t) const { return From; }
  static bool FindsUnit(char16_t) { return false; }
  // A byte that is no character of the page (a lead byte cut off from its trail) decodes to the
  // replacement character, which would make any two such bytes "equal": those have no UTF-16 form
  // here and compare as bytes only.
  std::size_t Wide(std::size_t i, std::size_t L, char16_t* Out) const {
    if (L == 1 && static_cast<unsigned char>(FS[i]) < 0x80) {
      Out[0] = static_cast<char16_t>(FS[i]);
      return 1;
    }
    const std::size_t N = AnsiToUtf16(FS.substr(i, L), Out, kMaxUnits);
    if (N == 0 || N > kMaxUnits) return 0;
    for (std::size_t k = 0; k < N; ++k)
      if (Out[k] == u'\uFFFD') return 0;
    return N;
  }

 private:
  std::string_view FS;
};

void FoldUpper(char16_t* U, std::size_t N) {
  if (N == 1 && U[0] < 0x80) U[0] = AsciiUpper(U[0]);
  else UpperCaseInPlace(U, N);
}

// The folding comparison of two characters that differ unit for unit; kept out of the walk's loop.
template <class TText>
[[gnu::noinline]] bool SameFolded(const TText& P, std::size_t j, std::size_t Lp, const TText& T, std::size_t i,
                                  std::size_t Lt, TWildcardCase Case) {
  char16_t A[kMaxUnits], B[kMaxUnits];
  const std::size_t Na = P.Wide(j, Lp, A), Nb = T.Wide(i, Lt, B);
  if (Na == 0 || Nb == 0) return false;
  switch (Case) {
    case TWildcardCase::Ascii: return Na == 1 && Nb == 1 && AsciiUpper(A[0]) == AsciiUpper(B[0]);
    case TWildcardCase::Upper:
      FoldUpper(A, Na);
      FoldUpper(B, Nb);
      return Na == Nb && std::equal(A, A + Na, B);
    case TWildcardCase::Collation:
      return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, A, static_cast<int>(Na), B,
                            static_cast<int>(Nb)) == CSTR_EQUAL;
    case TWildcardCase::Exact: break;
  }
  return false;
}

// Pattern character P[j] (Lp units) against text character T[i] (Lt units).
template <class TText>
bool SameChar(const TText& P, std::size_t j, std::size_t Lp, const TText& T, std::size_t i, std::size_t Lt,
              TWildcardCase Case) {
  if (Lp == Lt && (Lp == 1 ? P.Data()[j] == T.Data()[i]
                           : std::memcmp(P.Data() + j, T.Data() + i, Lp * sizeof(typename TText::Unit)) == 0))
    return true;
  return Case != TWildcardCase::Exact && SameFolded(P, j, Lp, T, i, Lt, Case);
}

// A character as a code point, folded as Case folds, for the ranges of a set.
template <class TText>
char32_t FoldedPoint(const TText& S, std::size_t i, std::size_t L, TWildcardCase Case) {
  char16_t U[kMaxUnits];
  std::size_t N = S.Wide(i, L, U);
  if (N == 0) return static_cast<unsigned char>(S.Data()[i]);
  if (Case == TWildcardCase::Ascii && N == 1) U[0] = AsciiUpper(U[0]);
  else if (Case == TWildcardCase::Upper || Case == TWildcardCase::Collation) FoldUpper(U, N);
  if (N == 2 && IsHighSurrogate(U[0]) && IsLowSurrogate(U[1]))
    return 0x10000 + ((static_cast<char32_t>(U[0]) - 0xD800) << 10) + (static_cast<char32_t>(U[1]) - 0xDC00);
  return U[0];
}

enum class TItem : std::uint8_t { Literal, AnyRun, AnyOne, Set };

// One pattern item starting at a character boundary: a literal's character (or a set's inside) is
// [At, At + Length), and the next item starts at Next.
struct TToken {
  TItem Kind;
  std::size_t At;
  std::size_t Length;
  std::size_t Next;
};

template <class TText>
TToken ReadToken(const TText& P, std::size_t j, const TWildcardRules& R) {
  const std::size_t L = P.Length(j);
  const std::size_t N = j + L;
  if (R.Escape != 0 && P.Is(j, R.Escape) && N < P.Size()) {
    const std::size_t Le = P.Length(N);
    return {TItem::Literal, N, Le, N + Le};
  }
  if (P.Is(j, R.AnyRun)) return {TItem::AnyRun, j, L, N};
  if (P.Is(j, R.AnyRunAlt))
    return {R.AltRunLiteralAtEnd && N == P.Size() ? TItem::Literal : TItem::AnyRun, j, L, N};
  if (P.Is(j, R.AnyOne)) return {TItem::AnyOne, j, L, N};
  if (R.Sets && P.Is(j, u'['))
    for (std::size_t k = N; k < P.Size(); k += P.Length(k))
      if (P.Is(k, u']')) return {TItem::Set, N, k - N, k + 1};
  return {TItem::Literal, j, L, N};
}

template <class TText>
bool InSet(const TText& P, const TToken& S, const TText& T, std::size_t i, std::size_t Lt, TWildcardCase Case) {
  std::size_t j = S.At;
  const std::size_t End = S.At + S.Length;
  const bool Negate = j < End && P.Is(j, u'!');
  if (Negate) j += P.Length(j);
  bool Found = false;
  while (j < End && !Found) {
    const std::size_t Lj = P.Length(j);
    const std::size_t Dash = j + Lj;
    if (Dash < End && P.Is(Dash, u'-') && Dash + 1 < End) {
      const std::size_t Hi = Dash + 1, Lh = P.Length(Hi);
      const char32_t C = FoldedPoint(T, i, Lt, Case);
      Found = C >= FoldedPoint(P, j, Lj, Case) && C <= FoldedPoint(P, Hi, Lh, Case);
      j = Hi + Lh;
    } else {
      Found = SameChar(P, j, Lj, T, i, Lt, Case);
      j = Dash;
    }
  }
  return Found != Negate;
}

template <class TText>
bool Match(const TText& T, const TText& P, const TWildcardRules& R) {
  std::size_t t = 0, m = 0;
  std::size_t StarM = kNone, StarT = 0;  // the pattern after the last any-run, and where its try began
  while (t < T.Size()) {
    const std::size_t Lt = T.Length(t);
    if (m < P.Size()) {
      const TToken K = ReadToken(P, m, R);
      if (K.Kind == TItem::AnyRun) {
        if (K.Next == P.Size()) return true;  // a last run takes whatever is left
        m = StarM = K.Next;
        StarT = t;
        continue;
      }
      // Right after a run, an exact literal of one unit can only match where that unit stands: the run
      // takes everything before its next occurrence at once.
      if (m == StarM && K.Kind == TItem::Literal && K.Length == 1 && R.Case == TWildcardCase::Exact &&
          TText::FindsUnit(static_cast<char16_t>(P.Data()[K.At]))) {
        const std::size_t At = T.Find(t, static_cast<char16_t>(P.Data()[K.At]));
        if (At == T.Size()) return false;
        StarT = t = At;
        t += 1;
        m = K.Next;
        continue;
      }
      const bool Hit = K.Kind == TItem::AnyOne ||
                       (K.Kind == TItem::Set ? InSet(P, K, T, t, Lt, R.Case)
                                             : SameChar(P, K.At, K.Length, T, t, Lt, R.Case));
      if (Hit) {
        t += Lt;
        m = K.Next;
        continue;
      }
    }
    if (StarM == kNone) return false;
    // The last any-run takes one more character and the rest of the pattern is tried again.
    m = StarM;
    StarT += T.Length(StarT);
    t = StarT;
  }
  if (R.RunNeedsTextLeft) {
    if (m == P.Size()) return true;
    const TToken K = ReadToken(P, m, R);
    return K.Kind == TItem::AnyRun && K.Next == P.Size();
  }
  while (m < P.Size()) {
    const TToken K = ReadToken(P, m, R);
    if (K.Kind != TItem::AnyRun) return false;
    m = K.Next;
  }
  return true;
}

}  // namespace

bool MatchWildcards(std::u16string_view Text, std::u16string_view Pattern, const TWildcardRules& Rules) {
  return Match(TWideText(Text, Rules.CodeUnits), TWideText(Pattern, Rules.CodeUnits), Rules);
}

bool MatchWildcardsAnsi(std::string_view Text, std::string_view Pattern, const TWildcardRules& Rules) {
  return Match(TAnsiText(Text), TAnsiText(Pattern), Rules);
}

}  // namespace sys
