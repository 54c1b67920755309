// A plain reading of the job parameter lookup: the argument checks in their
// order, then one pass with one action for each state and character class,
// looked up in a table laid out like the lookup's definition. The fuzz
// targets check FindParameterValue and the open's copies and tab width
// against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvxref {

enum ParamState { Between, InKey, AfterKey, BeforeValue, InValue, AfterValue, ParamStateCount };
enum ParamClass { Blank, Equals, Semicolon, Other, ParamClassCount };

enum ParamAction {
  Next,            // stay, next character
  Skip,            // on after the next ';', or fail when there is none
  KeyStarts,       // the key starts here; to InKey
  KeyEndsAtBlank,  // match test: to AfterKey, or skip
  KeyEndsAtEqual,  // match test: to BeforeValue, or skip
  ToBetween,       // to Between, next character
  ToBeforeValue,   // to BeforeValue, next character
  ValueStarts,     // the value starts here; to InValue
  ToAfterValue,    // to AfterValue, next character
  Take,            // take the value: a number when it begins with a digit, else skip
};

// clang-format off
inline constexpr ParamAction kParamActions[ParamStateCount][ParamClassCount] = {
    //                blank           equals          semicolon  other
    /* Between     */ {Next,          Skip,           Next,      KeyStarts},
    /* InKey       */ {KeyEndsAtBlank, KeyEndsAtEqual, ToBetween, Next},
    /* AfterKey    */ {Next,          ToBeforeValue,  ToBetween, Skip},
    /* BeforeValue */ {Next,          Skip,           ToBetween, ValueStarts},
    /* InValue     */ {ToAfterValue,  Skip,           Take,      Next},
    /* AfterValue  */ {Next,          Skip,           Take,      Skip},
};
// clang-format on

inline ParamClass ClassOfChar(char16_t c) {
  if (c == u' ' || c == u'\t') return Blank;
  if (c == u'=') return Equals;
  if (c == u';') return Semicolon;
  return Other;
}

// Case is folded for A to Z only, as the platform's comparison does here.
inline char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Only 0 to 9 pass the digit test, on both builds.
inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

struct ParamResult {
  uint16_t status;
  bool sizeWritten;
  uint16_t size;  // when written
  bool valueWritten;
  uint32_t value;  // when written
};

inline size_t Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

// The key's text, from its first character, over the sought key's length.
inline bool KeyMatches(const char16_t* at, const char16_t* key, size_t keyLength) {
  for (size_t i = 0; i < keyLength; i++) {
    if (FoldCase(at[i]) != FoldCase(key[i])) return false;  // stops at at's terminator
  }
  return true;
}

inline uint32_t ReadNumber(const char16_t* at) {
  uint64_t value = 0;
  for (; IsDigit(*at); at++) {
    value = value * 10 + static_cast<uint64_t>(*at - u'0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

// params, key: null or terminated; sizeGiven/valueGiven: whether the
// addresses are there; size: the count handed in.
inline ParamResult ReferenceFindParameterValue(const char16_t* params, const char16_t* key, bool sizeGiven,
                                               uint16_t size, bool valueGiven) {
  if (params == nullptr || key == nullptr) return ParamResult{87, sizeGiven, 0, false, 0};
  if (!sizeGiven) return ParamResult{87, false, 0, false, 0};
  if (!valueGiven) return ParamResult{87, true, 0, false, 0};
  if (size < 4) return ParamResult{122, true, 0, false, 0};

  const ParamResult notFound{232, true, 0, false, 0};
  const size_t keyLength = Length(key);
  ParamState state = Between;
  size_t keyStart = 0, valueStart = 0;
  size_t i = 0;
  for (;;) {
    const char16_t c = params[i];
    if (c == 0) return notFound;
    ParamAction action = kParamActions[state][ClassOfChar(c)];
    if (action == KeyEndsAtBlank || action == KeyEndsAtEqual) {
      if (!KeyMatches(params + keyStart, key, keyLength)) {
        action = Skip;
      } else {
        state = action == KeyEndsAtBlank ? AfterKey : BeforeValue;
        action = Next;
      }
    } else if (action == Take) {
      if (IsDigit(params[valueStart])) return ParamResult{0, false, 0, true, ReadNumber(params + valueStart)};
      action = Skip;
    }
    switch (action) {
      case Skip: {
        size_t j = i;
        while (params[j] != 0 && params[j] != u';') j++;
        if (params[j] == 0) return notFound;
        i = j + 1;
        state = Between;
        continue;
      }
      case KeyStarts:
        keyStart = i;
        state = InKey;
        break;
      case ToBetween:
        state = Between;
        break;
      case ToBeforeValue:
        state = BeforeValue;
        break;
      case ValueStarts:
        valueStart = i;
        state = InValue;
        break;
      case ToAfterValue:
        state = AfterValue;
        break;
      default:
        break;
    }
    i++;
  }
}

}  // namespace qvxref
