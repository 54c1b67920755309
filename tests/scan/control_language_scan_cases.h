// The table of control-language inputs and the answers they must give. The
// scan's tests run it; the fuzz target's seed corpus is written from it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvxtest {

// One row of the table: the input and the answer IsMaintenanceJob must return for it. The tests
// run each row twice, once on a heap copy of exactly its size and once with further header lines
// placed after the given length, so expected must depend on bytes alone.
struct ScanCase {
  // Becomes the parameterized test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  // May hold zero bytes, as both control sequences do, so its length comes from size() and never
  // from a terminator.
  std::string bytes;
  uint32_t expected;
};

// The start marker without its closing line feed, so that it can stand as a
// line of a header; the stop sequence.
inline const std::string kMarkerLine("\x1b[K\x02\0\0\x1fQKLSTART", 15);
// 16 bytes: the 15 of kMarkerLine and the line feed. The line feed belongs to the marker, as the
// row that ends it with a carriage return instead expects 0.
inline const std::string kStartMarker = kMarkerLine + "\n";
// The length is given because the literal holds zero bytes; without it the string would end after
// four bytes. The first six bytes equal those of the start marker, and the seventh tells them
// apart: 0x08 here, 0x1f there.
inline const std::string kStopSequence("\x1b[K\x02\0\0\x08", 7);

// Each line followed by a line feed.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string bytes;
  // An empty entry gives a bare line feed, and a carriage return wanted before the line feed must
  // be part of the entry. A string with zero bytes has to arrive as a std::string, since a plain
  // literal would be cut at its first zero.
  for (const std::string& line : lines) bytes += line + "\n";
  return bytes;
}

// The start marker, then the lines.
inline std::string Header(std::initializer_list<std::string> lines) { return kStartMarker + Lines(lines); }

// Printer-language data with no header and no stop sequence: an ESC every 32
// bytes, now and then opening like a start marker.
inline std::string PrinterData(size_t length) {
  // Pads with blanks to 32 bytes, which keeps each ESC at a multiple of 32. A text longer than
  // that would be cut.
  auto block = [](std::string text) {
    text.resize(32, ' ');
    return text;
  };
  static const std::string kBlock = block("\x1b*p1200x3400Y Hello, printer");
  // Agrees with the start marker for 14 bytes and differs at the fifteenth, X for T, so a scan
  // must give up a match at nearly its full length and go on.
  static const std::string kNearMarker = block(std::string("\x1b[K\x02\0\0\x1fQKLSTARX text", 20));
  std::string bytes;
  // Blocks 3, 10, 17 and so on are near markers, so the first one starts at byte 96. A length
  // below 97 therefore holds none.
  for (size_t i = 0; bytes.size() < length; i++) bytes += (i % 7 == 3) ? kNearMarker : kBlock;
  // Whole blocks can overshoot, so the end is cut to the exact length. For 100, four blocks make
  // 128 bytes and the cut leaves the first four bytes of a near marker at the end; a header
  // appended there follows a broken-off marker.
  bytes.resize(length);
  return bytes;
}

inline std::vector<ScanCase> ScanCases() {
  const std::string kMode = "ControlMode=Driver";
  const std::string kMnt = "$JobType=Mnt";
  const std::string kEnd = "QKLEND";
  // The smallest header that answers 1, with its lines in the order that counts: mode, job type,
  // end. It is 55 bytes long, 16 + 19 + 13 + 7, and rows that take size() - 1 bytes of it lose
  // only the last line feed.
  const std::string kMaintenance = Header({kMode, kMnt, kEnd});
  // Differs from kMaintenance only in the job type's value, so in rows that join the two the
  // answer shows which header was decisive.
  const std::string kPlain = Header({"ControlMode=Driver", "$JobType=Print", kEnd});
  std::string lowerMarker = kStartMarker;
  // Setting bit 0x20 turns a capital into its small letter, Q (0x51) into q (0x71). Indexes 7 to
  // 14 are the letters of QKLSTART; the control bytes before them and the line feed at 15 stay as
  // they are, so only case can explain the 0.
  for (size_t i = 7; i < 15; i++) lowerMarker[i] = static_cast<char>(lowerMarker[i] | 0x20);
  // The six bytes that the stop sequence and the start marker share. Rows put it before a real
  // header to check that an abandoned match neither stops the scan nor swallows the ESC that
  // follows.
  const std::string kPrefix = kStopSequence.substr(0, 6);

  // Many rows are neighbours that differ in one detail, so change them together. After mode and
  // Mnt, X=1 clears the answer to 0; a second Mnt line brings back 1; with ControlMode=Other
  // before X=1, nothing is cleared and it stays 1. Across headers, a completed maintenance header
  // keeps its 1 whatever follows, while a stop sequence outside a header ends the search, so a
  // maintenance header after it gives 0. Inside an open header the stop sequence is treated as
  // part of a line.
  return {
      // Case rules.
      {"maintenance", kMaintenance, 1},
      {"lower_case_keys_values_end", Header({"controlmode=driver", "$jobtype=mnt", "qklend"}), 1},
      {"mixed_case", Header({"CONTROLMODE=dRIVER", "$JOBTYPE=MNT", "QklEnd"}), 1},
      {"start_marker_in_lower_case", lowerMarker + Lines({kMode, kMnt, kEnd}), 0},
      {"start_marker_with_other_last_byte", kMarkerLine + "\r" + Lines({kMode, kMnt, kEnd}), 0},
      {"plain_job_header", kPlain, 0},
      {"empty_header", Header({kEnd}), 0},
      // Case folding covers A to Z only: '*' is not a line feed in another case.
      {"end_line_with_star_for_line_feed", Header({kMode, kMnt, "QKLEND*"}), 0},
      {"end_line_with_blanks_before", Header({kMode, kMnt, " \t\r\x7f QKLEND"}), 1},
      {"end_line_with_blank_after", Header({kMode, kMnt, "QKLEND "}), 0},
      {"end_line_with_comment_after", Header({kMode, kMnt, "QKLEND;"}), 0},
      {"end_line_longer", Header({kMode, kMnt, "QKLENDS"}), 0},
      {"end_line_as_key", Header({kMode, kMnt, "QKLEND=1"}), 0},

      // Order of lines, and which lines count.
      {"lines_in_other_order", Header({kMnt, kMode, kEnd}), 0},
      {"mnt_without_control_mode", Header({kMnt, kEnd}), 0},
      {"later_key_value_clears", Header({kMode, kMnt, "X=1", kEnd}), 0},
      {"later_key_then_mnt_again", Header({kMode, kMnt, "X=1", kMnt, kEnd}), 1},
      {"lines_between_control_mode_and_mnt", Header({kMode, "X=1", "Y=2", kMnt, kEnd}), 1},
      {"later_key_without_equals", Header({kMode, kMnt, "X", kEnd}), 1},
      {"later_key_without_value", Header({kMode, kMnt, "X=", kEnd}), 1},
      {"later_line_without_key", Header({kMode, kMnt, "=X", kEnd}), 1},
      {"later_key_then_word", Header({kMode, kMnt, "X Y=1", kEnd}), 1},
      {"later_control_mode_other", Header({kMode, kMnt, "ControlMode=Other", kEnd}), 1},
      {"control_mode_other_before_mnt", Header({kMode, "ControlMode=Other", kMnt, kEnd}), 0},
      {"control_mode_other_stops_clearing", Header({kMode, kMnt, "ControlMode=Other", "X=1", kEnd}), 1},
      {"control_mode_driver_again", Header({"ControlMode=Other", kMode, kMnt, kEnd}), 1},
      {"job_type_other_clears", Header({kMode, kMnt, "$JobType=Print", kEnd}), 0},
      {"control_mode_without_value", Header({"ControlMode=", kMnt, kEnd}), 0},
      {"empty_lines", Header({"", kMode, "", " \t", kMnt, "", kEnd}), 1},

      // Blanks, comments and separators.
      {"blanks_and_comment", Header({" \tControlMode \t= \tDriver ;comment", kMnt, kEnd}), 1},
      {"comment_right_after_value", Header({"ControlMode=Driver;x", "$JobType=Mnt;", kEnd}), 1},
      {"words_after_value", Header({kMode, "$JobType=Mnt extra", kEnd}), 1},
      {"equals_after_value_and_blank", Header({kMode, "$JobType=Mnt =x", kEnd}), 1},
      {"bar_ends_value", Header({"ControlMode=Dri|ver", kMnt, kEnd}), 0},
      {"bar_after_value", Header({"ControlMode=Driver|x", "$JobType=Mnt|", kEnd}), 1},
      {"high_bytes_separate",
       Header({"\x80"
               "ControlMode\xff=\x7f"
               "Driver~",
               "$JobType}=Mnt\x01", kEnd}),
       1},
      {"nul_and_carriage_return_separate", Header({std::string("\0ControlMode\r=\0Driver", 21), kMnt, kEnd}), 1},
      {"brace_is_word_byte", Header({"ControlMode=Driver{", kMnt, kEnd}), 0},
      {"grave_is_word_byte", Header({kMode, "$JobType=Mnt`", kEnd}), 0},
      {"bang_is_word_byte", Header({"!ControlMode=Driver", kMnt, kEnd}), 0},
      {"comment_after_key", Header({"ControlMode;=Driver", kMnt, kEnd}), 0},
      {"comment_after_equals", Header({kMode, "$JobType= ;Mnt", kEnd}), 0},
      {"comment_line_does_not_clear", Header({kMode, kMnt, ";X=1", kEnd}), 1},

      // Malformed lines are skipped without effect.
      {"double_equals", Header({"ControlMode==Driver", kMnt, kEnd}), 0},
      {"equals_blank_equals", Header({"ControlMode = = Driver", kMnt, kEnd}), 0},
      {"equals_after_value", Header({kMode, "$JobType=Mnt=", kEnd}), 0},
      {"equals_after_value_does_not_clear", Header({kMode, kMnt, "X=1=", kEnd}), 1},
      {"key_then_word", Header({"ControlMode Driver", kMnt, kEnd}), 0},
      {"line_starting_with_semicolon", Header({";ControlMode=Driver", kMnt, kEnd}), 0},
      {"line_starting_with_equals", Header({"=ControlMode=Driver", kMnt, kEnd}), 0},
      {"malformed_line_keeps_flags", Header({kMode, "ControlMode Other", kMnt, "$JobType Print", kEnd}), 1},

      // Only exact lengths match.
      {"value_too_long", Header({kMode, "$JobType=Mntt", kEnd}), 0},
      {"value_too_short", Header({kMode, "$JobType=Mn", kEnd}), 0},
      {"control_value_too_long", Header({"ControlMode=Drivers", kMnt, kEnd}), 0},
      {"control_value_too_short", Header({"ControlMode=Drive", kMnt, kEnd}), 0},
      {"control_key_too_long", Header({"ControlModes=Driver", kMnt, kEnd}), 0},
      {"job_type_key_too_short", Header({kMode, "$JobTyp=Mnt", kEnd}), 0},
      {"job_type_key_without_dollar", Header({kMode, "JobType=Mnt", kEnd}), 0},
      {"long_key_and_value", Header({kMode, std::string(5000, 'k') + "=" + std::string(5000, 'v'), kMnt, kEnd}), 1},

      // Line ends.
      {"crlf_lines_crlf_end", Header({kMode + "\r", kMnt + "\r", kEnd + "\r"}), 0},
      {"crlf_lines_lf_end", Header({kMode + "\r", kMnt + "\r", kEnd}), 1},
      {"ends_without_last_line_feed", kMaintenance.substr(0, kMaintenance.size() - 1), 0},
      {"ends_before_end_line", Header({kMode, kMnt}), 0},
      {"ends_inside_end_line", Header({kMode, kMnt}) + "QKLE", 0},
      {"ends_inside_last_line", Header({kMode}) + kMnt, 0},
      {"only_the_start_marker", kStartMarker, 0},
      {"start_marker_cut", kMarkerLine, 0},
      {"start_marker_cut_short", kStartMarker.substr(0, 6), 0},
      {"stop_sequence_cut", kPrefix, 0},

      // The stop sequence.
      {"stop_before_header", kStopSequence + kMaintenance, 0},
      {"stop_cut_before_header", kPrefix + kMaintenance, 1},
      {"stop_after_header", kMaintenance + kStopSequence + kPlain, 1},
      {"stop_after_plain_header", kPlain + kStopSequence + kMaintenance, 0},
      {"stop_line_inside_header", Header({kMode, kStopSequence, kMnt, kEnd}), 1},
      {"stop_inside_line", Header({kMode, "$JobType=Mnt" + kStopSequence, kEnd}), 1},
      {"stop_inside_header_before_end", Header({kMode, kMnt, kStopSequence, kEnd}), 1},
      {"stop_right_after_marker", kStartMarker + kStopSequence + "\n" + Lines({kMode, kMnt, kEnd}), 1},

      // A second start marker inside an open header is a malformed line.
      {"second_marker_keeps_control_mode", Header({kMode, kMarkerLine, kMnt, kEnd}), 1},
      {"second_marker_keeps_maintenance", Header({kMode, kMnt, kMarkerLine, kEnd}), 1},

      // Several headers.
      {"maintenance_then_plain", kMaintenance + kPlain, 1},
      {"plain_then_maintenance", kPlain + kMaintenance, 1},
      {"maintenance_then_unclosed", kMaintenance + Header({kMode}), 1},
      {"marker_clears_control_mode", Header({kMode, kEnd}) + Header({kMnt, kEnd}), 0},
      {"data_between_headers", kPlain + "\x1b*p10X text" + kMaintenance + "more", 1},
      {"header_right_after_end_line", Header({kEnd}) + kMaintenance, 1},

      // Where the header stands in the data.
      {"empty_data", "", 0},
      {"no_marker", Lines({kMode, kMnt, kEnd}), 0},
      {"printer_data_only", PrinterData(4096), 0},
      {"printer_data_then_header", PrinterData(2000) + kMaintenance, 1},
      {"header_then_printer_data", kMaintenance + PrinterData(2000), 1},
      {"pjl_then_header", "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE=QKL\r\n" + kMaintenance, 1},
      {"escapes_then_header", std::string(1000, '\x1b') + kMaintenance, 1},
      {"escapes_only", std::string(1000, '\x1b'), 0},
      {"marker_prefix_then_header", kPrefix + kPrefix + kMaintenance, 1},
      {"escape_bracket_then_header", "\x1b[" + kMaintenance, 1},
      {"marker_start_then_header", "\x1b[K\x02" + kMaintenance, 1},
      {"marker_prefix_with_0x1f_then_header", kPrefix + "\x1fQKLSTAR" + kMaintenance, 1},
      {"header_at_the_end", PrinterData(4000) + kMaintenance.substr(0, kMaintenance.size() - 1), 0},
  };
}

}  // namespace qvxtest
