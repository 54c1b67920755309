#include "pproc/qvxpd/handshake/control_language_scan.h"

// SSE2 is part of every x86-64 processor, the only one the module is built
// for; AVX2 is used where the processor has it.
#include <immintrin.h>

// ESC "[K" 0x02 0x00 0x00 opens both the start marker and the stop sequence;
// the seventh byte tells them apart.
#define START_MARKER_LENGTH 16
#define STOP_SEQUENCE_LENGTH 7
#define END_LINE_LENGTH 7
// Both markers open with ESC "[K" 0x02; the search keys on that 0x02, which
// printer data has far more seldom than ESC, and checks the bytes before it.
#define OPENING_LENGTH 4
#define OPENING_KEY_OFFSET 3
#define SEARCH_BLOCK 128
#define SEARCH_ALIGNMENT 64u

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

// The bytes of one 16-byte lane that equal the key byte.
static __m128i KeyHits(const __m128i* lane) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(lane), _mm_set1_epi8(static_cast<char>(Opening[OPENING_KEY_OFFSET])));
}

// From `key` on, passes over whole 128-byte blocks without the key byte; stops
// at the first block with one, or where less than a block is left. The
// eight lanes of a block are folded pairwise, so that no comparison waits
// for another.
static const BYTE* SkipKeyFreeBlocksSse2(const BYTE* key, const BYTE* end) {
  for (; end - key >= SEARCH_BLOCK; key += SEARCH_BLOCK) {
    const __m128i* lanes = reinterpret_cast<const __m128i*>(key);
    __m128i first = _mm_or_si128(_mm_or_si128(KeyHits(lanes), KeyHits(lanes + 1)),
                                 _mm_or_si128(KeyHits(lanes + 2), KeyHits(lanes + 3)));
    __m128i second = _mm_or_si128(_mm_or_si128(KeyHits(lanes + 4), KeyHits(lanes + 5)),
                                  _mm_or_si128(KeyHits(lanes + 6), KeyHits(lanes + 7)));
    if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
  }
  return key;
}

// The same with 32-byte lanes, for processors with AVX2.
__attribute__((target("avx2"))) static const BYTE* SkipKeyFreeBlocksAvx2(const BYTE* key, const BYTE* end) {
  const __m256i byte = _mm256_set1_epi8(static_cast<char>(Opening[OPENING_KEY_OFFSET]));
  for (; end - key >= SEARCH_BLOCK; key += SEARCH_BLOCK) {
    const __m256i* lanes = reinterpret_cast<const __m256i*>(key);
    __m256i first = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(lanes), byte),
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256(lanes + 1), byte));
    __m256i second = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(lanes + 2), byte),
                                     _mm256_cmpeq_epi8(_mm256_loadu_si256(lanes + 3), byte));
    if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) != 0) break;
  }
  return key;
}

typedef const BYTE* (*BlockSkip)(const BYTE* key, const BYTE* end);

// Chosen for the processor on every call (a test of one word the runtime
// filled in at load); both give the same answers. Not a local static: its
// thread-safe initialisation takes a thread-local-storage index of the
// runtime's that is never given back, and the spooler may load and release
// the module for every job.
static BlockSkip SkipKeyFreeBlocks(void) {
  return __builtin_cpu_supports("avx2") ? SkipKeyFreeBlocksAvx2 : SkipKeyFreeBlocksSse2;
}

// The first position from `from` on where ESC "[K" 0x02 begins with room for
// the stop sequence, the shorter marker, before `end`; NULL when there is none.
// Reads only bytes from `from` to end - 1.
static const BYTE* FindOpening(const BYTE* from, const BYTE* end) {
  if (end - from < STOP_SEQUENCE_LENGTH) return NULL;
  const BYTE* const lastKey = end - STOP_SEQUENCE_LENGTH + OPENING_KEY_OFFSET;
  const BlockSkip skip = SkipKeyFreeBlocks();
  const BYTE* key = from + OPENING_KEY_OFFSET;
  while (key <= lastKey) {
    // Byte by byte up to the next 64-byte boundary, where the skip's loads
    // then stay within cache lines.
    SIZE_T toBoundary = SEARCH_ALIGNMENT - (reinterpret_cast<UINT_PTR>(key) & (SEARCH_ALIGNMENT - 1));
    const BYTE* stretchEnd = static_cast<SIZE_T>(end - key) > toBoundary ? key + toBoundary : end;
    for (; key < stretchEnd && key <= lastKey; key++) {
      const BYTE* opening = key - OPENING_KEY_OFFSET;
      if (*key == Opening[OPENING_KEY_OFFSET] && memcmp(opening, Opening, OPENING_LENGTH) == 0) return opening;
    }
    if (key > lastKey) break;
    key = skip(key, end);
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
