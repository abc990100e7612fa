#include "engines/mdb/runtime/MdbLike.h"

#include "platform/sys/Wildcards.h"

namespace {

// "%" and "_", an optional escape, a run that is not last needs a value character left, "_" takes one
// UTF-16 unit in the wide form, case folded by the locale comparison.
sys::TWildcardRules LikeRules(bool CaseInsensitive, char16_t Escape) {
  sys::TWildcardRules R;
  R.Escape = Escape;
  R.RunNeedsTextLeft = true;
  R.CodeUnits = true;
  R.Case = CaseInsensitive ? sys::TWildcardCase::Collation : sys::TWildcardCase::Exact;
  return R;
}

}  // namespace

bool MatchLikeAnsi(std::string_view Value, std::string_view Pattern, bool CaseInsensitive, char Escape) {
  return sys::MatchWildcardsAnsi(Value, Pattern, LikeRules(CaseInsensitive, static_cast<unsigned char>(Escape)));
}

bool MatchLikeWide(std::u16string_view Value, std::u16string_view Pattern, bool CaseInsensitive, char16_t Escape) {
  return sys::MatchWildcards(Value, Pattern, LikeRules(CaseInsensitive, Escape));
}

bool MatchLikePatternAnsi(const char* Value, const char* Pattern, bool CaseInsensitive) {
  return MatchLikeAnsi(Value ? Value : "", Pattern ? Pattern : "", CaseInsensitive);
}

bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive) {
  return MatchLikeWide(Value ? Value : u"", Pattern ? Pattern : u"", CaseInsensitive);
}
