/*
 * Builds the window in code and runs the test from it. Picking a primitive rewrites the two length
 * fields; the test button puts the five numbers into Params, fills Sets from files or at random,
 * counts into Counts and reports through a file and the memo. Params, Sets and Counts carry the
 * data from step to step, so the steps depend on their order. The handlers run through Guarded, so
 * a failure skips the remaining steps and the window stays open.
 */
#include "gui/form1.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "core/common/random.h"
#include "core/judging/figures.h"
#include "core/primitives/primitive_table.h"
#include "core/text/report.h"
#include "gui/button.h"
#include "gui/combo_box.h"
#include "gui/decimal_separator.h"
#include "gui/design_font.h"
#include "gui/error_handling.h"
#include "gui/memo.h"
#include "gui/open_dialog.h"
#include "gui/queued_input.h"
#include "gui/report_file.h"
#include "gui/spin_edit.h"

namespace avalanche::gui {
namespace {

// Returns the control with its own type, so that it can be created, named and assigned in one
// expression.
template <typename Control>
Control* Named(Control* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

// A label sized to its text (the VCL's AutoSize) at (left, top).
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = Named(new QLabel(QString::fromUtf8(text), parent), name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The fields share their left edge and size and differ only in top. No value is set here; callers
// do that once the limits are in place.
TSpinEdit* MakeSpinEdit(QWidget* parent, const char* name, int top, int32_t increment,
                        int32_t min_value, int32_t max_value) {
  auto* edit = Named(new TSpinEdit(parent), name);
  edit->setGeometry(32, top, 145, 22);
  edit->SetIncrement(increment);
  edit->SetMinValue(min_value);
  edit->SetMaxValue(max_value);
  return edit;
}

// The core takes paths as byte strings. encodeName gives the bytes that Qt itself uses for file
// names, where toStdString would give UTF-8 on any system.
std::string FileNameForCore(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

}  // namespace

// FormCreate comes last because it writes to spin edits that CreateControls makes. It is guarded
// like a user's event: a failure in it shows a box and the constructor still finishes. Counts is
// allocated once, and each run refills the same object.
TForm1::TForm1(QWidget* parent) : QWidget(parent), Counts(std::make_unique<AvalancheCounts>()) {
  CreateControls();
  SetTabOrder();
  ConnectHandlers();
  ReadDecimalSeparator();
  Guarded([this] { FormCreate(this); })();
}

// The controls need no delete: each is created with a Qt parent, which destroys it along with the
// window.
TForm1::~TForm1() = default;

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // Set before the first child is created, because MakeLabel sizes each label at once, with the
  // font it inherits.
  setFont(DesignFont());
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  // The outer size 643 x 548 of the design is the client area 635 x 521 in a
  // Windows frame; the frame here is the window manager's.
  resize(635, 521);
  move(217, 115);

  Panel1 = Named(new QFrame(this), "Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setLineWidth(1);
  Panel1->setFixedWidth(233);

  Memo1 = Named(new TMemo(this), "Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTabChangesFocus(true);  // Tab moves on (the VCL's WantTabs False)
  Memo1->SetText(QStringLiteral("Memo1"));

  // Panel1 keeps its fixed 233 pixels and Memo1, the only item with a stretch factor, takes the
  // rest: 635 - 233 = 402 at the start.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Memo1, 1);

  OpenDialog1 = Named(new TOpenDialog(this), "OpenDialog1");
  OpenDialog1->SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));

  GroupBox1 = Named(new QGroupBox(Panel1), "GroupBox1");
  GroupBox1->setGeometry(8, 8, 217, 393);

  Label5 = MakeLabel(GroupBox1, "Label5", "Длина входного блока (бит)", 32, 32);
  Label6 = MakeLabel(GroupBox1, "Label6", "Длина ключа (бит)", 48, 80);
  Label7 = MakeLabel(GroupBox1, "Label7", "Макс. кол-во блоков", 48, 128);
  Label8 = MakeLabel(GroupBox1, "Label8", "Макс. кол-во ключей", 48, 176);
  Label9 = MakeLabel(GroupBox1, "Label9", "Число раундов шифрования", 32, 224);

  GroupBox3 = Named(new QGroupBox(QString::fromUtf8("Входные данные"), GroupBox1), "GroupBox3");
  GroupBox3->setGeometry(16, 280, 177, 73);
  RadioButtonLoad = Named(new QRadioButton(QString::fromUtf8("Загружать из файла"), GroupBox3),
                          "RadioButtonLoad");
  RadioButtonLoad->setGeometry(16, 20, 145, 17);
  // Both radio buttons have GroupBox3 as parent, so Qt keeps them exclusive and checking one
  // clears the other.
  RadioButtonLoad->setChecked(true);
  RadioButtonGenerate =
      Named(new QRadioButton(QString::fromUtf8("Генерировать случайно"), GroupBox3),
            "RadioButtonGenerate");
  RadioButtonGenerate->setGeometry(16, 45, 145, 17);

  ButtonTest1 = Named(new TButton(QString::fromUtf8("Тест 1"), GroupBox1), "ButtonTest1");
  ButtonTest1->setGeometry(56, 360, 89, 25);
  ButtonTest1->setAutoDefault(false);
  ButtonTest1->setDefault(false);
  // A click moves the focus to the button before the handler runs, so that a
  // spin edit has corrected its number by then (on every platform).
  ButtonTest1->setFocusPolicy(Qt::StrongFocus);

  // The two length fields start with a maximum of 0, below their minimum of 8, and hold no start
  // value until FormCreate has run.
  SpinEditBlocLen = MakeSpinEdit(GroupBox1, "SpinEditBlocLen", 48, 8, 8, 0);
  SpinEditKeyLen = MakeSpinEdit(GroupBox1, "SpinEditKeyLen", 96, 8, 8, 0);
  // Limits of 0 and 0 do not confine the number: the 100 set next stays in the field.
  SpinEditMaxN = MakeSpinEdit(GroupBox1, "SpinEditMaxN", 144, 10, 0, 0);
  SpinEditMaxN->SetValue(100);
  SpinEditMaxK = MakeSpinEdit(GroupBox1, "SpinEditMaxK", 192, 10, 0, 0);
  SpinEditMaxK->SetValue(1);
  SpinEditMaxR = MakeSpinEdit(GroupBox1, "SpinEditMaxR", 240, 1, 1, 128);
  SpinEditMaxR->SetValue(1);

  GroupBox2 = Named(new QGroupBox(QString::fromUtf8("О программе"), Panel1), "GroupBox2");
  GroupBox2->setGeometry(8, 408, 217, 105);
  Label1 = MakeLabel(GroupBox2, "Label1", "Испытательный стенд", 16, 20);
  Label2 = MakeLabel(GroupBox2, "Label2", "лавинного эффекта", 16, 36);
  Label3 = MakeLabel(GroupBox2, "Label3", "Оценка полноты, лавинного", 16, 52);
  Label4 = MakeLabel(GroupBox2, "Label4", "эффекта и строгого лавинного", 16, 68);

  ComboBox1 = Named(new TComboBox(GroupBox1), "ComboBox1");
  ComboBox1->setEditable(false);
  // The items must keep the table's order, since SelectedPrimitive works from the item's index.
  // Each name is passed with its length, so it needs no terminating zero.
  for (const BuiltInPrimitive& primitive : BuiltInPrimitives()) {
    ComboBox1->addItem(
        QString::fromUtf8(primitive.name.data(), static_cast<qsizetype>(primitive.name.size())));
  }
  // Qt makes the first item added to an empty list current, so the choice is cleared after
  // filling.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setGeometry(32, 0, 145, ComboBox1->sizeHint().height());

  Label10 = MakeLabel(GroupBox2, "Label10", "критерия шифр-примитивов", 16, 84);
}

// Links neighbours pair by pair, front to back: ten controls give nine calls, and i + 1 keeps the
// last pair inside the array.
void TForm1::SetTabOrder() {
  QWidget* const order[] = {
      RadioButtonLoad, RadioButtonGenerate, SpinEditBlocLen, SpinEditKeyLen, SpinEditMaxN,
      SpinEditMaxK,    SpinEditMaxR,        ButtonTest1,     ComboBox1,      Memo1};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
  // The window opens with the focus on the first control of the tab order
  // (Memo1 comes before it in the order of creation).
  RadioButtonLoad->setFocus(Qt::OtherFocusReason);
}

void TForm1::ConnectHandlers() {
  // activated is sent for the user's picks, even of the item already current, but not for
  // setCurrentIndex, so code can move the choice without resetting the lengths.
  connect(ComboBox1, &QComboBox::activated, this, Guarded([this] { ComboBox1Change(ComboBox1); }));
  // Guarded is inside the lambda, not around it: it catches a failure and returns, so the queued
  // input is dropped after failed and cancelled runs too.
  connect(ButtonTest1, &QPushButton::clicked, this,
          [run = Guarded([this] { ButtonTest1Click(ButtonTest1); })] {
            run();
            // The run held the window: what the user clicked or typed
            // meanwhile is dropped now, not carried out after it. A failed
            // run's message box has been closed by then.
            DiscardQueuedInput();
          });
}

// The maximums go first, because 128 and 256 lie above the maximum of 0 that the fields were
// created with.
void TForm1::FormCreate(QObject* /*Sender*/) {
  SpinEditBlocLen->SetMaxValue(512);
  SpinEditKeyLen->SetMaxValue(512);
  SpinEditBlocLen->SetValue(128);
  SpinEditKeyLen->SetValue(256);
}

// Replaces whatever was typed in the length fields: Serpent(full) gives 128 and 256, each other
// item 16 and 16. Block count, key count and rounds stay as they are.
void TForm1::ComboBox1Change(QObject* /*Sender*/) {
  const DefaultLengths lengths = DefaultLengthsFor(SelectedPrimitive());
  SpinEditBlocLen->SetValue(lengths.block_bits);
  SpinEditKeyLen->SetValue(lengths.key_bits);
}

// Params is filled before the file dialogs open, so after a cancel it already holds the new
// numbers, while Sets, Counts, the report file and the memo still belong to the run before.
void TForm1::ButtonTest1Click(QObject* /*Sender*/) {
  Params = RunSettingsFor(SpinEditBlocLen->Value(), SpinEditKeyLen->Value(), SpinEditMaxN->Value(),
                          SpinEditMaxK->Value(), SpinEditMaxR->Value());
  if (!PrepareInputs()) return;
  CollectAvalanche();
  ReportResults();
}

// Both names are collected before LoadInputSets touches Sets, so cancelling either dialog leaves
// the old sets in place. One dialog object asks both questions, so the data file's name is taken
// out before the second Execute. Random input asks nothing and cannot be cancelled.
bool TForm1::PrepareInputs() {
  if (!RadioButtonLoad->isChecked()) {
    GenerateInputSets(Params, Sets, GlobalGenerator());
    return true;
  }
  OpenDialog1->SetTitle(QString::fromUtf8("Выбор файла данных"));
  if (!OpenDialog1->Execute()) return false;
  const QString data_file = OpenDialog1->FileName();
  OpenDialog1->SetTitle(QString::fromUtf8("Выбор файла ключей"));
  if (!OpenDialog1->Execute()) return false;
  const QString key_file = OpenDialog1->FileName();
  LoadInputSets(Params, Sets, FileNameForCore(data_file), FileNameForCore(key_file));
  return true;
}

void TForm1::CollectAvalanche() {
  // The namespace is needed: the bare name would find this member function instead of the core's.
  // The primitive is read from the list here, as Params does not hold it.
  avalanche::CollectAvalanche(Params, Sets, SelectedPrimitive(), *Counts);
}

// The index is -1 while nothing is chosen and gives kNone; items 0 to 5 give the primitives with
// the same numbers.
Primitive TForm1::SelectedPrimitive() const {
  return PrimitiveFromIndex(ComboBox1->currentIndex());
}

void TForm1::ReportResults() {
  const Figures figures = ComputeFigures(Params, *Counts);
  const std::string report_file = ReportFilePath();
  // The file is written before the memo is touched, so a failure thrown here leaves the memo's
  // text as it was.
  WriteReportFileExplained(report_file, ReportLines(Params, figures, DecimalSeparator()));
  // Puts the new report below the old text by way of the clipboard. The old text is selected and
  // copied, loading the file replaces it with the report, and the paste inserts it again above the
  // report. Loading before copying would lose the old text. Afterwards the clipboard holds the
  // memo's former text.
  Memo1->SelectAll();
  Memo1->CopyToClipboard();
  Memo1->LoadFromFile(report_file);
  Memo1->PasteFromClipboard();
  // The paste shows the caret, on the line above the new report; the report
  // itself is what the user waits for.
  Memo1->ShowFromCaretToEnd();
}

// Reads the separator again when the locale changes while the window is open, so that the next
// report uses the new one. The event goes on to QWidget in every case.
void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) ReadDecimalSeparator();
  QWidget::changeEvent(event);
}

}  // namespace avalanche::gui
