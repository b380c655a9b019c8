// TForm1: the program's one window with its controls, its three
// event handlers and the test run over the core.
#pragma once

#include <QWidget>
#include <memory>

#include "core/counting/avalanche.h"
#include "core/counting/input_sets.h"
#include "core/counting/run_settings.h"
#include "core/primitives/encrypt_block.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace avalanche::gui {

class TMemo;
class TOpenDialog;
class TSpinEdit;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Creates the controls with their designed values, then runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, in the designer's order; each has its name as objectName.
  QFrame* Panel1 = nullptr;
  TMemo* Memo1 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QRadioButton* RadioButtonLoad = nullptr;
  QRadioButton* RadioButtonGenerate = nullptr;
  QPushButton* ButtonTest1 = nullptr;
  TSpinEdit* SpinEditBlocLen = nullptr;
  TSpinEdit* SpinEditKeyLen = nullptr;
  TSpinEdit* SpinEditMaxN = nullptr;
  TSpinEdit* SpinEditMaxK = nullptr;
  TSpinEdit* SpinEditMaxR = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Label10 = nullptr;

  // The event handlers. FormCreate sets the length limits and start values;
  // ComboBox1Change sets the lengths for the picked primitive (connected to
  // the user's picks only); ButtonTest1Click runs one whole test run.
  void FormCreate(QObject* Sender);
  void ComboBox1Change(QObject* Sender);
  void ButtonTest1Click(QObject* Sender);

  // The steps of a run, over the core. PrepareInputs builds the input sets
  // from two chosen files or at random; false when a file dialog was
  // cancelled, nothing then changed. CollectAvalanche clears and fills the
  // counters with the primitive chosen in ComboBox1.
  bool PrepareInputs();
  void CollectAvalanche();

  // The primitive of ComboBox1's current item (kNone while none is chosen).
  Primitive SelectedPrimitive() const;

  // What the window owns: overwritten by each run, kept in between.
  RunSettings Params;
  InputSets Sets;
  const std::unique_ptr<AvalancheCounts> Counts;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void CreateControls();
  void SetTabOrder();
  void ConnectHandlers();
  // The closing steps: the figures, the report file and the report in the
  // memo, scrolled into view.
  void ReportResults();
};

}  // namespace avalanche::gui
