// Shared pieces of the window tests: a form on the offscreen platform with a
// temporary home directory, a scripted file dialog and a recording error box.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/error_handling.h"
#include "gui/form1.h"
#include "gui/open_dialog.h"

namespace avalanche::gui::testing {

// Answers the file dialog from a script: a file name, or nullopt for cancel.
class ScriptedFileDialog : public FileDialogBackend {
 public:
  struct Call {
    QString title;
    QString qt_filter;
    QString file_name;
  };

  // The next answer: the name chosen, or nullopt for cancel.
  void Answer(const std::optional<QString>& answer) {
    answers_.push_back({answer.has_value(), answer.value_or(QString())});
  }
  const std::vector<Call>& Calls() const { return calls_; }
  size_t PendingAnswers() const { return answers_.size(); }

  std::optional<QString> GetOpenFileName(QWidget* parent, const QString& title,
                                         const QString& qt_filter,
                                         const QString& file_name) override;

 private:
  std::deque<std::pair<bool, QString>> answers_;  // (chosen, name)
  std::vector<Call> calls_;
};

// Records every error box instead of showing it.
class RecordingErrorBox : public ErrorBoxPresenter {
 public:
  struct Shown {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
  };

  void Present(QMessageBox& box) override;
  const std::vector<Shown>& Boxes() const { return boxes_; }

 private:
  std::vector<Shown> boxes_;
};

// Each test gets its own temporary HOME (so the report file is its own), the
// "." separator, an empty clipboard and the error box recorded.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A path inside the temporary home directory.
  QString HomePath(const QString& name) const;
  std::string ReportFile() const;

  // Writes bytes to name inside the home directory and returns its path.
  QString WriteFile(const QString& name, const std::string& bytes) const;

  RecordingErrorBox error_box_;

 private:
  QTemporaryDir home_;
  QByteArray saved_home_;
};

// A shown, active Form1 with the scripted dialog installed.
class FormTest : public GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the text of edit as a user would: focus, select all, type.
  void TypeInto(QWidget* edit, const QString& text);
  // Picks item index of ComboBox1 with the keyboard, as a user would.
  void PickItem(int index);
  // Clicks "Тест 1" with the mouse.
  void ClickTest();

  std::unique_ptr<TForm1> form_;
  ScriptedFileDialog dialog_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadBytes(const std::string& path);

// Bytes 0, 1, 2, ... (mod 251) times a step, as a deterministic test input.
std::string PatternBytes(size_t count, int step);

// Lines joined with "\n" after each.
QString JoinedLines(const std::vector<std::string>& lines);

}  // namespace avalanche::gui::testing
