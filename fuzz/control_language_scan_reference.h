// A plain, byte-at-a-time reading of the control-language header scan: one
// action for each state and byte class, looked up in a table laid out like the
// scan's definition, and no shortcut outside a header. The fuzz target checks
// IsMaintenanceJob against it; the benchmark uses it as a baseline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvxref {

enum State { Outside, LineStart, Key, AfterKey, Value, LineTail, SkipLine, StateCount };
enum Class { LineFeed, Semicolon, Equals, Word, Separator, ClassCount };

enum Action {
  Stay,
  ToSkipLine,
  ToLineTail,
  StartKey,        // the key starts here with length 1; to Key
  GrowKey,         // key length + 1
  EndKeyAtEquals,  // the key ends; the equals sign is seen; to AfterKey
  EndKey,          // the key ends; to AfterKey
  Evaluate,        // evaluate the line
  SecondEquals,    // to SkipLine if an equals sign was seen, else it is seen now
  WordAfterKey,    // the value starts here if an equals sign was seen, else to SkipLine
  GrowValue,       // value length + 1
  EndValue,        // the value ends; to LineTail
  NextLine,        // to LineStart without evaluating
};

// clang-format off
inline constexpr Action kActions[StateCount][ClassCount] = {
    //              line feed  semicolon   equals          word          separator
    /* Outside   */ {Stay,     Stay,       Stay,           Stay,         Stay},  // not used: no byte classes
    /* LineStart */ {Stay,     ToSkipLine, ToSkipLine,     StartKey,     Stay},
    /* Key       */ {Evaluate, ToLineTail, EndKeyAtEquals, GrowKey,      EndKey},
    /* AfterKey  */ {Evaluate, ToLineTail, SecondEquals,   WordAfterKey, Stay},
    /* Value     */ {Evaluate, ToLineTail, ToSkipLine,     GrowValue,    EndValue},
    /* LineTail  */ {Evaluate, Stay,       Stay,           Stay,         Stay},
    /* SkipLine  */ {NextLine, Stay,       Stay,           Stay,         Stay},
};
// clang-format on

inline Class ClassOfByte(uint8_t b) {
  if (b == 0x0A) return LineFeed;
  if (b == 0x3B) return Semicolon;
  if (b == 0x3D) return Equals;
  if (b >= 0x21 && b <= 0x7B) return Word;
  return Separator;
}

inline uint8_t FoldCase(uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b - 'A' + 'a') : b; }

// The bytes at data[at] on, of which avail remain, against text of count bytes.
inline bool Matches(const uint8_t* data, int64_t at, int64_t avail, const char* text, int64_t count, bool foldCase) {
  if (avail < count) return false;
  for (int64_t i = 0; i < count; i++) {
    uint8_t a = data[at + i];
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (foldCase ? FoldCase(a) != FoldCase(b) : a != b) return false;
  }
  return true;
}

inline bool WordEquals(const uint8_t* data, int64_t at, uint32_t len, const char* text, uint32_t count) {
  return len == count && Matches(data, at, count, text, count, true);
}

inline uint32_t ReferenceIsMaintenanceJob(const uint8_t* data, int32_t length) {
  static const char kStart[] = "\x1b[K\x02\0\0\x1fQKLSTART\n";
  static const char kStop[] = "\x1b[K\x02\0\0\x08";
  if (data == nullptr || length <= 0) return 0;

  State state = Outside;
  int64_t keyAt = -1, valueAt = -1;
  uint32_t keyLen = 0, valueLen = 0;
  bool equalsSeen = false, driverControl = false, maintenance = false;
  uint32_t result = 0;

  int64_t pos = 0;
  while (pos < length) {
    int64_t r = length - pos;
    if (state == Outside) {
      if (Matches(data, pos, r, kStart, 16, false)) {
        driverControl = false;
        maintenance = false;
        pos += 16;
        state = LineStart;
      } else if (Matches(data, pos, r, kStop, 7, false)) {
        return result;
      } else {
        pos += 1;
      }
      continue;
    }
    if (state == LineStart) {
      keyAt = valueAt = -1;
      keyLen = valueLen = 0;
      equalsSeen = false;
    }
    switch (kActions[state][ClassOfByte(data[pos])]) {
      case Stay:
        break;
      case ToSkipLine:
        state = SkipLine;
        break;
      case ToLineTail:
        state = LineTail;
        break;
      case StartKey:
        keyAt = pos;
        keyLen = 1;
        state = Key;
        break;
      case GrowKey:
        keyLen += 1;
        break;
      case EndKeyAtEquals:
        equalsSeen = true;
        state = AfterKey;
        break;
      case EndKey:
        state = AfterKey;
        break;
      case SecondEquals:
        if (equalsSeen) {
          state = SkipLine;
        } else {
          equalsSeen = true;
        }
        break;
      case WordAfterKey:
        if (equalsSeen) {
          valueAt = pos;
          valueLen = 1;
          state = Value;
        } else {
          state = SkipLine;
        }
        break;
      case GrowValue:
        valueLen += 1;
        break;
      case EndValue:
        state = LineTail;
        break;
      case NextLine:
        state = LineStart;
        break;
      case Evaluate:
        if (Matches(data, keyAt, length - keyAt, "QKLEND\n", 7, true)) {
          if (maintenance) result = 1;
          state = Outside;
          break;
        }
        if (equalsSeen && valueAt >= 0) {
          if (WordEquals(data, keyAt, keyLen, "ControlMode", 11)) {
            driverControl = WordEquals(data, valueAt, valueLen, "Driver", 6);
          } else if (driverControl) {
            maintenance =
                WordEquals(data, keyAt, keyLen, "$JobType", 8) && WordEquals(data, valueAt, valueLen, "Mnt", 3);
          }
        }
        state = LineStart;
        break;
    }
    pos += 1;
  }
  return result;
}

}  // namespace qvxref
