#include "pproc/qvxpd/handshake/control_language_scan.h"

// ESC "[K" 0x02 0x00 0x00 opens both the start marker and the stop sequence;
// the seventh byte tells them apart.
#define SCAN_ESC 0x1B
#define START_MARKER_LENGTH 16
#define STOP_SEQUENCE_LENGTH 7
#define END_LINE_LENGTH 7

static const BYTE StartMarker[START_MARKER_LENGTH] = {
    0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F, 'Q', 'K', 'L', 'S', 'T', 'A', 'R', 'T', 0x0A,
};
static const BYTE StopSequence[STOP_SEQUENCE_LENGTH] = {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x08};
// Compared without regard to case; the line feed makes it a whole line.
static const char EndLine[END_LINE_LENGTH + 1] = "QKLEND\n";

enum ScanState {
  ScanOutside,
  ScanLineStart,
  ScanKey,
  ScanAfterKey,
  ScanValue,
  ScanLineTail,
  ScanSkipLine,
};

enum ByteClass {
  ClassLineFeed,
  ClassSemicolon,
  ClassEquals,
  ClassWord,
  ClassSeparator,
};

// Keys and values point into the caller's buffer; a length of 0 means none.
struct HeaderLine {
  const BYTE* key;
  DWORD keyLength;
  BOOL equalsSeen;
  const BYTE* value;
  DWORD valueLength;
};

// The flags that one header builds up, line by line.
struct HeaderVerdict {
  BOOL driverControl;
  BOOL maintenance;
};

// "[" to "{" are word bytes; "|", "}", "~", DEL and every byte from 0x80 up
// separate words like a blank.
static ByteClass ClassOf(BYTE byte) {
  if (byte == 0x0A) return ClassLineFeed;
  if (byte == ';') return ClassSemicolon;
  if (byte == '=') return ClassEquals;
  if (byte >= 0x21 && byte <= 0x7B) return ClassWord;
  return ClassSeparator;
}

// Only an exact length can match, so a longer or shorter word never reaches
// the byte comparison.
static BOOL WordIs(const BYTE* word, DWORD wordLength, const char* text, DWORD textLength) {
  return wordLength == textLength && _memicmp(word, text, textLength) == 0;
}

static BOOL IsStartMarker(const BYTE* position, SIZE_T remaining) {
  return remaining >= START_MARKER_LENGTH && memcmp(position, StartMarker, START_MARKER_LENGTH) == 0;
}

static BOOL IsStopSequence(const BYTE* position, SIZE_T remaining) {
  return remaining >= STOP_SEQUENCE_LENGTH && memcmp(position, StopSequence, STOP_SEQUENCE_LENGTH) == 0;
}

// At the line feed that ends a line with a key. Returns the state to go on in:
// ScanOutside when the line is the end line, ScanLineStart otherwise.
static ScanState EvaluateLine(const HeaderLine* line, const BYTE* end, HeaderVerdict* verdict, DWORD* result) {
  SIZE_T remaining = (SIZE_T)(end - line->key);
  if (remaining >= END_LINE_LENGTH && _memicmp(line->key, EndLine, END_LINE_LENGTH) == 0) {
    if (verdict->maintenance) *result = 1;
    return ScanOutside;
  }
  if (line->equalsSeen && line->valueLength != 0) {
    if (WordIs(line->key, line->keyLength, "ControlMode", 11)) {
      verdict->driverControl = WordIs(line->value, line->valueLength, "Driver", 6);
    } else if (verdict->driverControl) {
      verdict->maintenance =
          WordIs(line->key, line->keyLength, "$JobType", 8) && WordIs(line->value, line->valueLength, "Mnt", 3);
    }
  }
  return ScanLineStart;
}

DWORD IsMaintenanceJob(const BYTE* data, LONG length) {
  if (data == NULL || length <= 0) return 0;

  const BYTE* const end = data + length;
  const BYTE* position = data;
  ScanState state = ScanOutside;
  HeaderLine line = {};
  HeaderVerdict verdict = {};
  DWORD result = 0;

  while (position < end) {
    if (state == ScanOutside) {
      // Both the start marker and the stop sequence begin with ESC, so every
      // byte up to the next ESC would only be passed over.
      if (*position != SCAN_ESC) {
        position = static_cast<const BYTE*>(memchr(position, SCAN_ESC, (SIZE_T)(end - position)));
        if (position == NULL) break;
      }
      SIZE_T remaining = (SIZE_T)(end - position);
      if (IsStartMarker(position, remaining)) {
        verdict.driverControl = FALSE;
        verdict.maintenance = FALSE;
        position += START_MARKER_LENGTH;
        state = ScanLineStart;
        continue;
      }
      if (IsStopSequence(position, remaining)) break;
      position++;
      continue;
    }

    if (state == ScanLineStart) line = HeaderLine{};
    ByteClass byteClass = ClassOf(*position);

    switch (state) {
      case ScanLineStart:
        if (byteClass == ClassSemicolon || byteClass == ClassEquals) {
          state = ScanSkipLine;
        } else if (byteClass == ClassWord) {
          line.key = position;
          line.keyLength = 1;
          state = ScanKey;
        }
        break;

      case ScanKey:
        if (byteClass == ClassLineFeed) {
          state = EvaluateLine(&line, end, &verdict, &result);
        } else if (byteClass == ClassSemicolon) {
          state = ScanLineTail;
        } else if (byteClass == ClassEquals) {
          line.equalsSeen = TRUE;
          state = ScanAfterKey;
        } else if (byteClass == ClassWord) {
          line.keyLength++;
        } else {
          state = ScanAfterKey;
        }
        break;

      case ScanAfterKey:
        if (byteClass == ClassLineFeed) {
          state = EvaluateLine(&line, end, &verdict, &result);
        } else if (byteClass == ClassSemicolon) {
          state = ScanLineTail;
        } else if (byteClass == ClassEquals) {
          if (line.equalsSeen) state = ScanSkipLine;
          line.equalsSeen = TRUE;
        } else if (byteClass == ClassWord) {
          if (line.equalsSeen) {
            line.value = position;
            line.valueLength = 1;
            state = ScanValue;
          } else {
            state = ScanSkipLine;
          }
        }
        break;

      case ScanValue:
        if (byteClass == ClassLineFeed) {
          state = EvaluateLine(&line, end, &verdict, &result);
        } else if (byteClass == ClassEquals) {
          state = ScanSkipLine;
        } else if (byteClass == ClassWord) {
          line.valueLength++;
        } else {
          // A semicolon or a separator ends the value.
          state = ScanLineTail;
        }
        break;

      case ScanLineTail:
        if (byteClass == ClassLineFeed) state = EvaluateLine(&line, end, &verdict, &result);
        break;

      case ScanSkipLine:
        if (byteClass == ClassLineFeed) state = ScanLineStart;
        break;

      case ScanOutside:
        break;
    }
    position++;
  }
  return result;
}
