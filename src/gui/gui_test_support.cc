/*
 * Gives each window test surroundings of its own: a temporary HOME, the C locale, an empty
 * clipboard, a recorder for error boxes and scripted file dialogs. GuiTest sets these up and takes
 * them down; FormTest puts a shown, active window on top and destroys it first. The remaining
 * helpers act as the user or make and read test data.
 */
#include "gui/gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <iterator>

#include "gui/clipboard.h"
#include "gui/decimal_separator.h"

namespace avalanche::gui::testing {

// Notes the call, then takes the next answer from the front of the queue. With none left it fails
// the test and reports a cancel, so the window's code can go on.
std::optional<QString> ScriptedFileDialog::GetOpenFileName(QWidget* /*parent*/,
                                                           const QString& title,
                                                           const QString& qt_filter,
                                                           const QString& file_name) {
  calls_.push_back({title, qt_filter, file_name});
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected file dialog: " << title.toStdString();
    return std::nullopt;
  }
  const auto [chosen, name] = answers_.front();
  answers_.pop_front();
  if (!chosen) return std::nullopt;
  return name;
}

// Copies the properties and returns without running the box, so no test waits for a user.
void RecordingErrorBox::Present(QMessageBox& box) {
  boxes_.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons()});
}

void GuiTest::SetUp() {
  ASSERT_TRUE(home_.isValid());
  saved_home_ = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home_.path()));
  QLocale::setDefault(QLocale::c());
  // Read again after each change of the default locale, so that no separator carries over from
  // another test.
  ReadDecimalSeparator();
  SetClipboardText(QString());
  SetErrorBoxPresenter(&error_box_);
}

void GuiTest::TearDown() {
  SetErrorBoxPresenter(nullptr);
  QLocale::setDefault(QLocale::c());
  ReadDecimalSeparator();
  qputenv("HOME", saved_home_);
}

QString GuiTest::HomePath(const QString& name) const {
  return home_.filePath(name);
}

std::string GuiTest::ReportFile() const {
  return QFile::encodeName(home_.filePath(QStringLiteral("out.txt"))).toStdString();
}

QString GuiTest::WriteFile(const QString& name, const std::string& bytes) const {
  const QString path = home_.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

void FormTest::SetUp() {
  GuiTest::SetUp();
  form_ = std::make_unique<TForm1>();
  form_->OpenDialog1->SetBackend(&dialog_);
  form_->show();
  QApplication::setActiveWindow(form_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
}

// Leftover answers mean that an expected dialog never opened. The window goes while the recorder
// is still installed.
void FormTest::TearDown() {
  EXPECT_EQ(dialog_.PendingAnswers(), 0U) << "file dialog answers left unused";
  form_.reset();
  GuiTest::TearDown();
}

// Typing replaces the selected old text. An empty text has no keys to type, so Backspace deletes
// the selection instead.
void FormTest::TypeInto(QWidget* edit, const QString& text) {
  edit->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(edit->hasFocus());
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(edit, text);
  }
}

// For index 4 the list is set to 3, which runs no handler, and Down makes the pick.
void FormTest::PickItem(int index) {
  QComboBox* combo = form_->ComboBox1;
  combo->setFocus(Qt::OtherFocusReason);
  // Start one above (or at the top) and step down to the item: the keyboard
  // pick runs the change handler as a mouse pick does.
  if (index == 0) {
    combo->setCurrentIndex(-1);
  } else {
    combo->setCurrentIndex(index - 1);
  }
  QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(combo->currentIndex(), index);
}

void FormTest::ClickTest() {
  QTest::mouseClick(form_->ButtonTest1, Qt::LeftButton);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Repeatable data: with step 3 the bytes are 7, 10, 13 and so on, kept below 251 by the remainder.
std::string PatternBytes(size_t count, int step) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    bytes.push_back(
        static_cast<char>(static_cast<unsigned char>((i * static_cast<size_t>(step) + 7) % 251)));
  }
  return bytes;
}

QString JoinedLines(const std::vector<std::string>& lines) {
  QString text;
  for (const auto& line : lines) text += QString::fromStdString(line) + u'\n';
  return text;
}

}  // namespace avalanche::gui::testing
