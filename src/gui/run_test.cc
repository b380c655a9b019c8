// Test runs driven through the window as a user drives them: the dialogs
// that ask for the settings, the report file, the memo and the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include "core/common/random.h"
#include "core/primitives/encrypt_block.h"
#include "core/primitives/skipjack2/skipjack2.h"
#include "core/testing/temp_dir.h"
#include "core/text/report.h"
#include "gui/clipboard.h"
#include "gui/decimal_separator.h"
#include "gui/form1.h"
#include "gui/gui_test_support.h"
#include "gui/memo.h"
#include "gui/report_file.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

// Drives complete runs through the form. A test sets the spin edits, queues the dialogs' answers
// and clicks; afterwards it compares the memo, the report file and the clipboard with lines
// computed outside the window. ExpectedLines reads the state the last run left in the form, so it
// has to be called after that run and before the next one.
class RunTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    data_file_ = WriteFile("data.bin", PatternBytes(100, 37));
    key_file_ = WriteFile("keys.bin", PatternBytes(20, 11));
  }

  // Settings for a small SkipJack(Table) run in load mode.
  void SmallLoadSettings() {
    // The mode is not touched here: the settings count on "load" being selected, as it is when the
    // window opens.
    PickItem(1);
    TypeInto(form_->SpinEditMaxN, "0");  // every whole block of the file
    TypeInto(form_->SpinEditMaxK, "3");
    TypeInto(form_->SpinEditMaxR, "4");
  }

  // Clicks "Тест 1" with the two files chosen in the dialogs.
  void RunWithFiles(const QString& data, const QString& keys) {
    // Both answers are queued before the click, because the run asks for them while the click is
    // being handled: the data file first, then the key file.
    dialog_.Answer(data);
    dialog_.Answer(keys);
    ClickTest();
  }

  // The six lines the reference model (tests/reference/avalanche_ref.py,
  // written apart from the core) gives for the sets, lengths, counts and
  // rounds of the form's last run.
  std::vector<std::string> ExpectedLines(char separator = '.') const {
    // Declared before the process, and so destroyed after it: the model reads its input from files
    // in this folder.
    const ::avalanche::testing::TempDir dir;
    // After a run these are the counts the run settled on, not the typed limits: a limit of 0 on
    // the 100-byte file has become 50. Taking the sets from the form rather than from the files
    // lets the same check serve generate mode, which has no files.
    const RunSettings& params = form_->Params;
    const Primitive primitive = form_->SelectedPrimitive();
    const std::vector<uint8_t>& blocks = form_->Sets.Blocks;
    const std::vector<uint8_t>& keys = form_->Sets.Keys;
    QStringList arguments = {AVALANCHE_REFERENCE_SCRIPT,
                             "--primitive",
                             primitive == Primitive::kNone
                                 ? QString("none")
                                 : QString::fromStdString(std::string(PrimitiveName(primitive))),
                             "--block-bits",
                             QString::number(params.BlockBits),
                             "--key-bits",
                             QString::number(params.KeyBits),
                             "--blocks",
                             QString::number(params.BlockCount),
                             "--keys",
                             QString::number(params.KeyCount),
                             "--rounds",
                             QString::number(params.Rounds),
                             "--data",
                             QString::fromStdString(dir.Write("data", blocks)),
                             "--key-file",
                             QString::fromStdString(dir.Write("keys", keys)),
                             "--decimal-separator",
                             QString(QChar::fromLatin1(separator)),
                             "--rounding",
                             "extended"};
    // The model does not know the table this primitive works with, so it gets the program's
    // current one as raw bytes.
    if (primitive == Primitive::kSkipJack2) {
      const std::string_view table(reinterpret_cast<const char*>(PermTable.data()),
                                   sizeof(TPermTable));
      arguments << "--perm-table" << QString::fromStdString(dir.Write("perm", table));
    }
    QProcess model;
    model.start("python3", arguments);
    // EXPECT rather than ASSERT here and below, since ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(model.waitForFinished(60000));
    EXPECT_EQ(model.exitCode(), 0) << model.readAllStandardError().toStdString();
    std::vector<std::string> lines;
    // Output that is not the expected JSON turns into an empty array instead of an error; the size
    // check after the loop reports it.
    for (const QJsonValue line :
         QJsonDocument::fromJson(model.readAllStandardOutput()).object().value("lines").toArray()) {
      lines.push_back(line.toString().toStdString());
    }
    EXPECT_EQ(lines.size(), 6U);
    return lines;
  }

  // 100 bytes, which is 50 blocks of 16 bits.
  QString data_file_;
  // 20 bytes, which is 10 keys of 16 bits: more than the three that SmallLoadSettings asks for, so
  // the key limit has an effect.
  QString key_file_;
};

// Pins both forms of the name to one file, since other tests read the report through one form and
// look for it or block it through the other.
TEST_F(RunTest, TheReportFileIsOutTxtInTheHomeDirectory) {
  EXPECT_EQ(ReportFilePath(), ReportFile());
  EXPECT_EQ(ReportFileName(), QDir::home().filePath("out.txt"));
}

TEST_F(RunTest, LoadModeRun) {
  SmallLoadSettings();
  RunWithFiles(data_file_, key_file_);
  ASSERT_TRUE(error_box_.Boxes().empty()) << error_box_.Boxes()[0].text.toStdString();

  ASSERT_EQ(dialog_.Calls().size(), 2U);
  EXPECT_EQ(dialog_.Calls()[0].title, QString::fromUtf8("Выбор файла данных"));
  EXPECT_EQ(dialog_.Calls()[1].title, QString::fromUtf8("Выбор файла ключей"));
  EXPECT_EQ(dialog_.Calls()[1].file_name, data_file_) << "starts with the data file's name";
  EXPECT_EQ(form_->OpenDialog1->FileName(), key_file_);

  // 16-bit blocks and keys take 2 bytes each. The block limit of 0 takes all 100 / 2 = 50 blocks
  // of the file; the 3 keys and 4 rounds are as typed.
  const RunSettings expected_params{16, 2, 16, 2, 50, 3, 4};
  EXPECT_EQ(form_->Params, expected_params);
  const std::string blocks = PatternBytes(100, 37);
  EXPECT_EQ(form_->Sets.Blocks, std::vector<uint8_t>(blocks.begin(), blocks.end()));
  // The first 3 keys of 2 bytes, not the file's whole 20 bytes.
  const std::string keys = PatternBytes(6, 11);
  EXPECT_EQ(form_->Sets.Keys, std::vector<uint8_t>(keys.begin(), keys.end()));

  const auto lines = ExpectedLines();
  // 50 blocks under 3 keys make 150.
  EXPECT_EQ(lines[1], "Всего тестировано разных блоков - 150 шт (4раундов)");
  EXPECT_EQ(ReadBytes(ReportFile()), ReportFileContents(lines));
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(lines));
  // The run copies the memo's old text to the clipboard and pastes it back in front of the report,
  // so that text is still there afterwards.
  EXPECT_EQ(ClipboardText(), "Memo1");
  EXPECT_EQ(form_->Memo1->textCursor().position(), 5) << "the caret behind the pasted text";
}

// Runs avalanche-cli and returns its stdout's lines.
std::vector<std::string> CliLines(const QStringList& arguments) {
  QProcess cli;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Keeps the locale the tests run under away from the child, so that its decimal separator cannot
  // differ from the one the window uses here.
  environment.insert("LC_ALL", "C");
  cli.setProcessEnvironment(environment);
  cli.start(AVALANCHE_CLI_PATH, arguments);
  EXPECT_TRUE(cli.waitForFinished(60000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  std::vector<std::string> lines;
  for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
    lines.push_back(line.toStdString());
  }
  // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last line break. Just that one
  // piece is removed, so a blank line in the output itself still counts.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Both files have an odd length, so a byte is left over that fills no 2-byte block or key. The 41
// key bytes give 20 whole keys, all taken because the key limit is 0, and 120 blocks under 20 keys
// make the 2400 in the heading.
TEST_F(RunTest, SkipJackTableGivesTheSameSixLinesAsTheCommandLine) {
  const QString data = WriteFile("skipjack.data", PatternBytes(301, 53));
  const QString keys = WriteFile("skipjack.keys", PatternBytes(41, 29));
  PickItem(1);
  TypeInto(form_->SpinEditMaxN, "120");
  TypeInto(form_->SpinEditMaxK, "0");
  TypeInto(form_->SpinEditMaxR, "7");
  RunWithFiles(data, keys);
  ASSERT_TRUE(error_box_.Boxes().empty()) << error_box_.Boxes()[0].text.toStdString();

  const auto cli = CliLines({"--primitive", "SkipJack(Table)", "--data", data, "--key-file", keys,
                             "--blocks", "120", "--keys", "0", "--rounds", "7"});
  ASSERT_EQ(cli.size(), 6U);
  EXPECT_EQ(cli[1], "Всего тестировано разных блоков - 2400 шт (7раундов)");
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(cli));
  EXPECT_EQ(ReadBytes(ReportFile()), ReportFileContents(cli));
}

TEST_F(RunTest, GenerateModeDrawsFromTheProgramsGenerator) {
  PickItem(0);
  form_->RadioButtonGenerate->click();
  TypeInto(form_->SpinEditMaxN, "5");
  TypeInto(form_->SpinEditMaxK, "2");
  // A copy taken just before the click stands where the run will start drawing. Replaying the
  // generation on it must give the same sets.
  Generator expected_generator = GlobalGenerator();
  ClickTest();
  ASSERT_TRUE(error_box_.Boxes().empty()) << error_box_.Boxes()[0].text.toStdString();
  EXPECT_TRUE(dialog_.Calls().empty()) << "no dialog in generate mode";
  InputSets expected;
  GenerateInputSets(form_->Params, expected, expected_generator);
  EXPECT_EQ(form_->Sets.Blocks, expected.Blocks);
  EXPECT_EQ(form_->Sets.Keys, expected.Keys);
  // Equal states afterwards show that the run drew exactly as many numbers as GenerateInputSets
  // does, and none for anything else.
  EXPECT_EQ(GlobalGenerator(), expected_generator);
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(ExpectedLines()));

  // The next run continues the sequence.
  const InputSets first = form_->Sets;
  // With the settings unchanged, a generator set back at the start of a run would give the first
  // blocks again.
  ClickTest();
  EXPECT_NE(form_->Sets.Blocks, first.Blocks);
}

// The table covers three kinds of outcome. A length or round count out of range is corrected in
// the field itself: "1000" becomes 512. Other texts stay as typed but are read differently: an
// empty block length counts as 8, and "-5" or "+" as no limit. Byte sizes are rounded up from the
// bits: 12 bits take 2 bytes, 20 bits take 3.
TEST_F(RunTest, ParametersAreReadWithTheSpinEditsRules) {
  struct Case {
    // Member pointers let one loop set a different edit and check a different setting in every
    // row.
    TSpinEdit* TForm1::*edit;
    const char* typed;
    const char* shown;  // after the click moved the focus away
    int32_t RunSettings::*field;
    int32_t read;
  };
  const Case cases[] = {
      {&TForm1::SpinEditBlocLen, "1000", "512", &RunSettings::BlockBits, 512},
      {&TForm1::SpinEditBlocLen, "3", "8", &RunSettings::BlockBits, 8},
      {&TForm1::SpinEditBlocLen, "", "", &RunSettings::BlockBits, 8},
      {&TForm1::SpinEditBlocLen, "12", "12", &RunSettings::BlockBytes, 2},
      {&TForm1::SpinEditKeyLen, "20", "20", &RunSettings::KeyBytes, 3},
      {&TForm1::SpinEditKeyLen, "600", "512", &RunSettings::KeyBits, 512},
      {&TForm1::SpinEditMaxR, "0", "1", &RunSettings::Rounds, 1},
      {&TForm1::SpinEditMaxR, "200", "128", &RunSettings::Rounds, 128},
      {&TForm1::SpinEditMaxN, "0", "0", &RunSettings::BlockCount, kNoLimit},
      {&TForm1::SpinEditMaxN, "-5", "-5", &RunSettings::BlockCount, kNoLimit},
      {&TForm1::SpinEditMaxN, "+", "+", &RunSettings::BlockCount, kNoLimit},
      {&TForm1::SpinEditMaxN, "25", "25", &RunSettings::BlockCount, 25},
      {&TForm1::SpinEditMaxK, "0", "0", &RunSettings::KeyCount, kNoLimit},
      {&TForm1::SpinEditMaxK, "-1", "-1", &RunSettings::KeyCount, kNoLimit},
  };
  for (const auto& [edit, typed, shown, field, read] : cases) {
    SCOPED_TRACE(std::string((form_.get()->*edit)->objectName().toStdString()) + " \"" + typed +
                 "\"");
    TypeInto(form_.get()->*edit, QString::fromLatin1(typed));
    dialog_.Answer(std::nullopt);  // the run ends after reading the settings
    ClickTest();
    EXPECT_EQ((form_.get()->*edit)->text(), QString::fromLatin1(shown));
    EXPECT_EQ(form_->Params.*field, read);
  }
  // A pasted text that is no integer gives the no-limit count.
  SetClipboardText("viele");
  // Emptied first, so that the pasted word becomes the field's whole text.
  TypeInto(form_->SpinEditMaxK, "");
  QTest::keyClick(form_->SpinEditMaxK, Qt::Key_V, Qt::ControlModifier);
  dialog_.Answer(std::nullopt);
  ClickTest();
  EXPECT_EQ(form_->SpinEditMaxK->text(), "viele");
  EXPECT_EQ(form_->Params.KeyCount, kNoLimit);
  EXPECT_TRUE(error_box_.Boxes().empty());
  // Every run in this test was cancelled at its first dialog, so no report has reached the memo.
  EXPECT_EQ(form_->Memo1->Text(), "Memo1");
}

// What a cancelled run must leave as it was.
struct Snapshot {
  QString memo;
  std::string report;
  bool report_exists;
  InputSets sets;
  AvalancheCounts counts;
  Generator generator;
  QString clipboard;
};

// Tests here call Take before the cancelled run and ExpectUnchanged after it. The values set up
// differ from those of a fresh window, so a run that cleared or reset something would be noticed.
class CancelTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // One complete run first, then a generate-mode run, so that the sets,
    // counters, report file, memo and generator all hold something.
    SmallLoadSettings();
    RunWithFiles(data_file_, key_file_);
    TypeInto(form_->SpinEditMaxN, "5");
    form_->RadioButtonGenerate->click();
    ClickTest();
    // Back to load mode, since a run in generate mode shows no dialog that could be cancelled.
    form_->RadioButtonLoad->click();
    // The memo and the clipboard are filled last because a completed run writes to both.
    form_->Memo1->SetText("typed by the user");
    SetClipboardText("clipboard");
    ASSERT_TRUE(error_box_.Boxes().empty());
  }

  // Everything is copied by value, the counters too, which the form holds behind a pointer;
  // otherwise the run under test would change the reference along with the form.
  Snapshot Take() const {
    return {form_->Memo1->Text(), ReadBytes(ReportFile()), QFile::exists(ReportFileName()),
            form_->Sets,          *form_->Counts,          GlobalGenerator(),
            ClipboardText()};
  }

  // Params is left out on purpose: the settings are read before the first dialog, so a cancelled
  // run does change them. The report file must exist rather than merely match, as the set-up runs
  // have written it.
  void ExpectUnchanged(const Snapshot& before) const {
    const Snapshot after = Take();
    EXPECT_EQ(after.memo, before.memo);
    EXPECT_EQ(after.report, before.report);
    EXPECT_TRUE(after.report_exists);
    EXPECT_EQ(after.sets.Blocks, before.sets.Blocks);
    EXPECT_EQ(after.sets.Keys, before.sets.Keys);
    EXPECT_TRUE(after.counts == before.counts);
    EXPECT_EQ(after.generator, before.generator);
    EXPECT_EQ(after.clipboard, before.clipboard);
    EXPECT_TRUE(error_box_.Boxes().empty()) << "no message";
  }
};

TEST_F(CancelTest, CancellingTheDataFileDialog) {
  const Snapshot before = Take();
  // The set-up's load run has already asked for two files, so calls are counted from here.
  const size_t calls = dialog_.Calls().size();
  dialog_.Answer(std::nullopt);
  ClickTest();
  EXPECT_EQ(dialog_.Calls().size(), calls + 1) << "the key file dialog is not shown";
  ExpectUnchanged(before);
  // A cancelled dialog keeps the name it had, here the key file chosen in the set-up.
  EXPECT_EQ(form_->OpenDialog1->FileName(), key_file_);
}

TEST_F(CancelTest, CancellingTheKeyFileDialog) {
  const Snapshot before = Take();
  const size_t calls = dialog_.Calls().size();
  // Its bytes differ from the blocks held by the form, so replacing the blocks before the key file
  // is chosen would show in ExpectUnchanged.
  const QString other_data = WriteFile("other.data", PatternBytes(64, 3));
  dialog_.Answer(other_data);
  dialog_.Answer(std::nullopt);
  ClickTest();
  EXPECT_EQ(dialog_.Calls().size(), calls + 2);
  ExpectUnchanged(before);
  // The typed limits, 5 from the set-up and 3 from SmallLoadSettings, although the chosen file
  // holds 32 blocks of 16 bits.
  EXPECT_EQ(form_->Params.BlockCount, 5) << "the counts as the settings gave them";
  EXPECT_EQ(form_->Params.KeyCount, 3);
}

TEST_F(RunTest, TwoRunsPileUpInTheMemo) {
  SmallLoadSettings();
  form_->Memo1->SetText("notes\nof the user");
  RunWithFiles(data_file_, key_file_);
  // Has to be computed now: the second run overwrites the sets and settings it is computed from.
  const auto first = ExpectedLines();
  const QString after_first = "notes\nof the user" + JoinedLines(first);
  EXPECT_EQ(form_->Memo1->Text(), after_first);
  EXPECT_EQ(ClipboardText(), "notes\nof the user");

  // Another round count makes the second report differ from the first. With equal reports the test
  // could not tell which of them the file holds.
  TypeInto(form_->SpinEditMaxR, "9");
  RunWithFiles(data_file_, key_file_);
  const auto second = ExpectedLines();
  ASSERT_NE(first, second);
  // The earlier text, the first report with its heading on a line of its
  // own, one blank line, the second report.
  EXPECT_EQ(form_->Memo1->Text(), after_first + JoinedLines(second));
  // substr(5) cuts "T4 - " off the last line, and the literal before it puts the same five
  // characters back, so the search also proves how that line begins.
  EXPECT_TRUE(form_->Memo1->Text().contains(QString::fromUtf8("T4 - ") +
                                            QString::fromStdString(first[5].substr(5)) +
                                            QString::fromUtf8("\n\nВсего")));
  EXPECT_EQ(ClipboardText(), after_first) << "the memo's text from before the second run";
  EXPECT_EQ(ReadBytes(ReportFile()), ReportFileContents(second))
      << "the file holds the last report";
}

// After each run the new report is in view, however much text stands above
// it; the caret stays in view before it.
TEST_F(RunTest, TheNewReportIsScrolledIntoView) {
  SmallLoadSettings();
  QStringList notes;
  // Far more lines than the memo shows at once, so the report is out of view unless the run
  // scrolls to it.
  for (int i = 0; i < 80; ++i) notes << QStringLiteral("note %1").arg(i);
  form_->Memo1->SetText(notes.join(u'\n') + u'\n');
  TMemo& memo = *form_->Memo1;
  // The caret's rectangle is in the viewport's coordinates, and it has to lie inside the viewport
  // completely; a line cut off at the edge does not count as in view.
  const auto in_view = [&memo](const QTextCursor& at) {
    return memo.viewport()->rect().contains(memo.cursorRect(at));
  };
  // The memo is not cleared between passes, so every run starts with one more report above the new
  // one.
  for (const char* rounds : {"4", "5", "6"}) {
    SCOPED_TRACE(rounds);
    TypeInto(form_->SpinEditMaxR, rounds);
    RunWithFiles(data_file_, key_file_);
    ASSERT_TRUE(error_box_.Boxes().empty());
    const QTextDocument& text = *memo.document();
    const int lines = text.blockCount();
    // One block follows the T4 line. Counting back from it, the report's last line (index 5) is
    // block lines - 2 and its heading (index 1) is block lines - 6.
    ASSERT_EQ(text.findBlockByNumber(lines - 2).text().left(5), "T4 - ");
    ASSERT_TRUE(text.findBlockByNumber(lines - 6).text().startsWith(QString::fromUtf8("Всего")));
    EXPECT_TRUE(in_view(QTextCursor(text.findBlockByNumber(lines - 6)))) << "its heading";
    EXPECT_TRUE(in_view(QTextCursor(text.findBlockByNumber(lines - 2)))) << "its T4 line";
    EXPECT_TRUE(in_view(memo.textCursor())) << "the caret";
  }
}

// On an empty memo the run does what the Windows edit control does: copying an
// empty selection leaves the clipboard, whose text the paste then inserts.
TEST_F(RunTest, ARunOnAnEmptyMemo) {
  SmallLoadSettings();
  form_->Memo1->SetText("");
  SetClipboardText("held before");
  RunWithFiles(data_file_, key_file_);
  EXPECT_EQ(form_->Memo1->Text(), "held before" + JoinedLines(ExpectedLines()));
  EXPECT_EQ(ClipboardText(), "held before");
}

TEST_F(RunTest, AnErrorShowsOneBoxAndTheWindowStaysUsable) {
  SmallLoadSettings();
  const QString empty_keys = WriteFile("empty.keys", "");
  RunWithFiles(data_file_, empty_keys);
  ASSERT_EQ(error_box_.Boxes().size(), 1U);
  EXPECT_EQ(error_box_.Boxes()[0].text, "Range check error.");
  EXPECT_EQ(error_box_.Boxes()[0].caption, "gui_tests");
  EXPECT_EQ(error_box_.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(error_box_.Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(form_->Params.KeyCount, 0) << "what the failure left stays";
  EXPECT_TRUE(form_->Sets.Keys.empty());
  EXPECT_EQ(form_->Memo1->Text(), "Memo1");
  // The failure comes before anything is written, so not even an empty report file appears.
  EXPECT_FALSE(QFile::exists(ReportFileName()));
  EXPECT_TRUE(form_->ButtonTest1->isEnabled());

  // A data file shorter than one block, with a good key file.
  const QString short_data = WriteFile("short.data", "x");
  // One byte makes no whole 16-bit block, so the run is left with zero blocks and fails as it does
  // with zero keys.
  RunWithFiles(short_data, key_file_);
  ASSERT_EQ(error_box_.Boxes().size(), 2U);
  EXPECT_EQ(error_box_.Boxes()[1].text, "Range check error.");

  RunWithFiles(HomePath("missing.data"), key_file_);
  ASSERT_EQ(error_box_.Boxes().size(), 3U);
  EXPECT_EQ(error_box_.Boxes()[2].text, "File not found.");

  // The next click starts a new run normally.
  RunWithFiles(data_file_, key_file_);
  // The boxes add up over the test, so an unchanged count of three means that this run showed
  // none. The memo then holds a single report: the failed runs added nothing.
  EXPECT_EQ(error_box_.Boxes().size(), 3U);
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(ExpectedLines()));
}

TEST_F(RunTest, TheRealErrorBoxOverTheWindow) {
  // Takes away the recording presenter of the other tests, so that a real message box opens.
  SetErrorBoxPresenter(nullptr);
  SmallLoadSettings();
  const QString empty_keys = WriteFile("empty.keys", "");
  QString text;
  QWidget* parent = nullptr;
  // The box holds the click in its own event loop until it is closed, so RunWithFiles cannot
  // return by itself. The timer is set beforehand and fires inside that loop, where it reads the
  // box and presses OK.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    text = box->text();
    parent = box->parentWidget();
    box->button(QMessageBox::Ok)->click();
  });
  RunWithFiles(data_file_, empty_keys);
  EXPECT_EQ(text, "Range check error.");
  EXPECT_EQ(parent, form_.get());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(RunTest, AReportFileThatCannotBeWritten) {
  SmallLoadSettings();
  // A directory in the file's place refuses the write even for root, while the folder around it
  // still takes new files. So the plain message is expected, not the one that names the folder.
  ASSERT_TRUE(QDir().mkpath(ReportFileName()));  // out.txt is a directory
  SetClipboardText("clipboard");
  RunWithFiles(data_file_, key_file_);
  ASSERT_EQ(error_box_.Boxes().size(), 1U);
  EXPECT_EQ(error_box_.Boxes()[0].text, "File access denied.");
  EXPECT_EQ(form_->Memo1->Text(), "Memo1");
  // The report is written before the memo's text is copied, so a failed write leaves the clipboard
  // alone.
  EXPECT_EQ(ClipboardText(), "clipboard");
}

TEST_F(RunTest, AReportFileThatCannotBeReadBackAsOrdinaryUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  SmallLoadSettings();
  // A write-only out.txt: written (its mode kept), but not read back.
  WriteFile("out.txt", "old");
  // Without the read permission the run gets past the write and fails one step later, when the
  // memo loads the report.
  ASSERT_TRUE(QFile::setPermissions(ReportFileName(), QFile::WriteOwner));
  RunWithFiles(data_file_, key_file_);
  ASSERT_EQ(error_box_.Boxes().size(), 1U);
  EXPECT_EQ(error_box_.Boxes()[0].text, "Cannot open file " + ReportFileName() + ".");
  EXPECT_EQ(form_->Memo1->Text(), "Memo1");
  EXPECT_EQ(ClipboardText(), "Memo1") << "the memo's text was already copied";
}

// The report's folder takes no new file (as the root of C: refuses a
// standard Windows user): neither out.txt nor the temporary file that would
// replace it can be made there, and the message says which folder and file.
TEST_F(RunTest, AReportFolderThatTakesNoNewFileIsNamedAsOrdinaryUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root makes files in any folder";
  SmallLoadSettings();
  const QString folder = QFileInfo(ReportFileName()).absolutePath();
  // The case without a file comes first, since the second pass creates out.txt and nothing removes
  // it.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "out.txt exists" : "no out.txt yet");
    if (existing) WriteFile("out.txt", "old");
    // Without the write permission no entry can be made in the folder, but the files already in it
    // can still be opened.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    RunWithFiles(data_file_, key_file_);
    // Restored before the checks, so that a failing ASSERT does not leave the folder locked, and
    // so that the next pass can create out.txt in it.
    ASSERT_TRUE(
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_EQ(error_box_.Boxes().size(), existing ? 2U : 1U);
    EXPECT_EQ(error_box_.Boxes().back().text,
              "File access denied: the folder " + folder +
                  " takes no new file from this user, so the report file " + ReportFileName() +
                  " cannot be written.");
    EXPECT_EQ(form_->Memo1->Text(), "Memo1");
    EXPECT_EQ(QFile::exists(ReportFileName()), existing);
  }
}

TEST_F(RunTest, ARunBeforeAnyItemIsChosen) {
  // No item has been picked that would set the lengths, so they are typed. The counts and rounds
  // stay as they are, and ExpectedLines takes them from the form.
  TypeInto(form_->SpinEditBlocLen, "16");
  TypeInto(form_->SpinEditKeyLen, "16");
  RunWithFiles(data_file_, key_file_);
  EXPECT_TRUE(error_box_.Boxes().empty());
  EXPECT_EQ(form_->ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(ExpectedLines()));
}

TEST_F(RunTest, RussianSettingsGiveACommaAfterTheSystemAnnouncesThem) {
  SmallLoadSettings();
  // Changing Qt's default locale sends no event, so the program still uses the separator it read
  // earlier. The event sent below stands in for the system's announcement.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  EXPECT_EQ(DecimalSeparator(), '.') << "not read before the announcement";
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
  EXPECT_EQ(DecimalSeparator(), ',');
  RunWithFiles(data_file_, key_file_);
  // The separator is not among the form's settings, so the model has to be told about it.
  const auto lines = ExpectedLines(',');
  // Makes sure that the report has a fraction in it; without one the comparisons below would pass
  // with either separator.
  EXPECT_NE(lines[2].find(','), std::string::npos) << lines[2];
  EXPECT_EQ(ReadBytes(ReportFile()), ReportFileContents(lines));
  EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(lines));
}

TEST_F(RunTest, RussianSettingsAtStart) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // A second window is needed: the fixture's own was built in SetUp, before the locale changed.
  TForm1 form;
  EXPECT_EQ(DecimalSeparator(), ',');
}

}  // namespace
}  // namespace avalanche::gui::testing
