// What an open folder or file dialog would answer, for tests that answer it by typing as a
// user does. Only with QM_TEST_DIALOG_LOG naming a file: each open dialog's state (the
// focused widget, the location field's text and selection, whether the field has listed
// its folder yet, whether its text has settled and its completion list is shown, and the
// path the dialog would answer now) is appended there as one JSON line whenever it changes,
// and the answer once given. Without the variable nothing runs.
#pragma once
#include <optional>
#include <string>

namespace qm::platform {

class ChooserReport {
 public:
  // Null without the variable.
  static ChooserReport* start(const std::string& title);
  // Writes the answer and ends the report (deletes it).
  void answered(const std::optional<std::string>& path);

 private:
  ChooserReport(std::string file, std::string title, int n);
  ~ChooserReport();
  void tick();
  void write(const std::string& line);

  std::string file_;
  std::string title_;
  int n_;
  unsigned source_ = 0;
  std::string last_;
  // The location field's text and selection as last seen, and since when.
  std::string field_;
  long long changed_at_ = 0;
  int quiet_ticks_ = 0;
};

}  // namespace qm::platform
