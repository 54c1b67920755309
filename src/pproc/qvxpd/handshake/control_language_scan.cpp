#include "pproc/qvxpd/handshake/control_language_scan.h"

// SSE2 is part of every x86-64 processor, the only one the module is built for.
#include <emmintrin.h>

// ESC "[K" 0x02 0x00 0x00 opens both the start marker and the stop sequence;
// the seventh byte tells them apart.
#define START_MARKER_LENGTH 16
#define STOP_SEQUENCE_LENGTH 7
#define END_LINE_LENGTH 7
// Both markers open with ESC "[K" 0x02; the search keys on that 0x02, which
// printer data has far more seldom than ESC, and checks the bytes before it.
#define OPENING_LENGTH 4
#define OPENING_KEY_OFFSET 3
#define SEARCH_BLOCK 64

static const BYTE StartMarker[START_MARKER_LENGTH] = {
    0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x1F, 'Q', 'K', 'L', 'S', 'T', 'A', 'R', 'T', 0x0A,
};
static const BYTE StopSequence[STOP_SEQUENCE_LENGTH] = {0x1B, '[', 'K', 0x02, 0x00, 0x00, 0x08};
static const BYTE Opening[OPENING_LENGTH] = {0x1B, '[', 'K', 0x02};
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

// Whether the 64 bytes at `block` hold the key byte anywhere.
static BOOL BlockHoldsKey(const BYTE* block) {
  const __m128i key = _mm_set1_epi8(static_cast<char>(Opening[OPENING_KEY_OFFSET]));
  const __m128i* lanes = reinterpret_cast<const __m128i*>(block);
  __m128i hits = _mm_cmpeq_epi8(_mm_loadu_si128(lanes), key);
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(lanes + 1), key));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(lanes + 2), key));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(lanes + 3), key));
  return _mm_movemask_epi8(hits) != 0;
}

// The first position from `from` on where ESC "[K" 0x02 begins with room for
// the stop sequence, the shorter marker, before `end`; NULL when there is none.
// Reads only bytes from `from` to end - 1.
static const BYTE* FindOpening(const BYTE* from, const BYTE* end) {
  if (end - from < STOP_SEQUENCE_LENGTH) return NULL;
  const BYTE* const lastOpening = end - STOP_SEQUENCE_LENGTH;
  const BYTE* key = from + OPENING_KEY_OFFSET;
  while (key <= lastOpening + OPENING_KEY_OFFSET) {
    // Whole blocks without the key byte are passed over 64 bytes at a time;
    // a block with one is looked at byte by byte.
    if (end - key >= SEARCH_BLOCK && !BlockHoldsKey(key)) {
      key += SEARCH_BLOCK;
      continue;
    }
    const BYTE* blockEnd = end - key > SEARCH_BLOCK ? key + SEARCH_BLOCK : end;
    for (; key < blockEnd && key <= lastOpening + OPENING_KEY_OFFSET; key++) {
      const BYTE* opening = key - OPENING_KEY_OFFSET;
      if (*key == Opening[OPENING_KEY_OFFSET] && memcmp(opening, Opening, OPENING_LENGTH) == 0) return opening;
    }
  }
  return NULL;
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
      // Only where both markers' opening stands can either of them begin.
      position = FindOpening(position, end);
      if (position == NULL) break;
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
