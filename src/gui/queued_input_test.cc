// Input queued while a run holds the window: dropped when the run ends, and
// carried out as usual when it is queued while the window is idle. The
// events go through the window's own queue, as the window system's do, and
// are queued from inside the run (while it asks for its files).
#include "gui/queued_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/judging/figures.h"
#include "core/text/report.h"
#include "gui/gui_test_support.h"
#include "gui/memo.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

// Queues event for the top-level window of widget, where the window system
// puts the user's input.
void Queue(QWidget* widget, QEvent* event) {
  QCoreApplication::postEvent(widget->window()->windowHandle(), event);
}

QPointF InWindow(QWidget* widget, QPoint point) {
  return QPointF(widget->mapTo(widget->window(), point));
}

QPointF OnScreen(QWidget* widget, QPoint point) {
  return widget->window()->windowHandle()->mapToGlobal(InWindow(widget, point));
}

void QueueKey(QWidget* window, Qt::Key key, const QString& text = QString()) {
  Queue(window, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
  Queue(window, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

// The file dialog's answers, with something done while it is asked for the
// key file.
class DialogDoing : public FileDialogBackend {
 public:
  DialogDoing(ScriptedFileDialog& answers, std::function<void()> at_key_file)
      : answers_(answers), at_key_file_(std::move(at_key_file)) {}

  std::optional<QString> GetOpenFileName(QWidget* parent, const QString& title,
                                         const QString& qt_filter,
                                         const QString& file_name) override {
    if (title == QString::fromUtf8("Выбор файла ключей") && at_key_file_) {
      std::exchange(at_key_file_, nullptr)();
    }
    return answers_.GetOpenFileName(parent, title, qt_filter, file_name);
  }

 private:
  ScriptedFileDialog& answers_;
  std::function<void()> at_key_file_;
};

class QueuedInputTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    PickItem(1);  // SkipJack(Table)
    TypeInto(form_->SpinEditMaxN, "0");
    TypeInto(form_->SpinEditMaxK, "3");
    TypeInto(form_->SpinEditMaxR, "4");
    data_file_ = WriteFile("data.bin", PatternBytes(100, 37));
  }

  // A mouse of its own for each queued event: Qt keeps a pointer's position
  // in its device and changes it in every event made but not yet delivered.
  const QPointingDevice* NewMouse() {
    mice_.push_back(std::make_unique<QPointingDevice>(
        QStringLiteral("queued mouse"), static_cast<qint64>(mice_.size() + 1000),
        QInputDevice::DeviceType::Mouse, QPointingDevice::PointerType::Generic,
        QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 1, 3));
    return mice_.back().get();
  }

  void QueueClick(QWidget* widget) {
    const QPoint point = widget->rect().center();
    const QPointF local = InWindow(widget, point);
    const QPointF global = OnScreen(widget, point);
    Queue(widget, new QMouseEvent(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier, NewMouse()));
    Queue(widget, new QMouseEvent(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton,
                                  Qt::NoButton, Qt::NoModifier, NewMouse()));
  }

  // One notch of the wheel towards the user (the next item of a list).
  void QueueWheelDown(QWidget* widget) {
    const QPoint point = widget->rect().center();
    Queue(widget, new QWheelEvent(InWindow(widget, point), OnScreen(widget, point), QPoint(),
                                  QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                  false, Qt::MouseEventNotSynthesized, NewMouse()));
  }

  // What a user does to a window that does not react: Tab on to the
  // drop-down list and turn the wheel over it, click into the memo and type,
  // click "Тест 1" (clicks times).
  void QueueUserInput(int clicks) {
    QueueKey(form_.get(), Qt::Key_Tab);
    QueueWheelDown(form_->ComboBox1);
    QueueClick(form_->Memo1->viewport());
    QueueKey(form_.get(), Qt::Key_X, "x");
    QueueKey(form_.get(), Qt::Key_Y, "y");
    for (int i = 0; i < clicks; ++i) QueueClick(form_->ButtonTest1);
  }

  // Lets the event loop deliver whatever is still queued.
  static void Settle() {
    QTest::qWait(20);
    QCoreApplication::processEvents();
  }

  QString data_file_;
  std::vector<std::unique_ptr<QPointingDevice>> mice_;
};

TEST_F(QueuedInputTest, InputGivenDuringARunIsDroppedWhenItEnds) {
  struct Case {
    const char* name;
    std::string keys;
    const char* error;  // nullptr: the run completes
  };
  const Case cases[] = {
      {"completed run", PatternBytes(20, 11), nullptr},
      {"failed run", "", "Range check error."},
  };
  for (const auto& [name, keys, error] : cases) {
    SCOPED_TRACE(name);
    form_->Memo1->SetText("Memo1");
    const size_t boxes = error_box_.Boxes().size();
    const size_t calls = dialog_.Calls().size();
    DialogDoing dialog(dialog_, [this] { QueueUserInput(3); });
    form_->OpenDialog1->SetBackend(&dialog);
    dialog_.Answer(data_file_);
    dialog_.Answer(WriteFile("keys.bin", keys));
    ClickTest();
    Settle();
    form_->OpenDialog1->SetBackend(&dialog_);

    EXPECT_EQ(dialog_.Calls().size(), calls + 2) << "the queued clicks started no run";
    EXPECT_EQ(form_->ComboBox1->currentIndex(), 1) << "the wheel changed nothing";
    EXPECT_EQ(QApplication::focusWidget(), form_->ButtonTest1) << "neither Tab nor click moved it";
    if (error == nullptr) {
      EXPECT_EQ(error_box_.Boxes().size(), boxes);
      const auto lines =
          ReportLines(form_->Params, ComputeFigures(form_->Params, *form_->Counts), '.');
      EXPECT_EQ(form_->Memo1->Text(), "Memo1" + JoinedLines(lines)) << "nothing typed into it";
    } else {
      ASSERT_EQ(error_box_.Boxes().size(), boxes + 1);
      EXPECT_EQ(error_box_.Boxes().back().text, error);
      EXPECT_EQ(form_->Memo1->Text(), "Memo1");
    }
  }
}

// The same input queued while the window is idle does what it says: the
// test above is no test of events that never arrive. (Of several queued
// clicks only the first would run: the others were queued before its run
// ended.)
TEST_F(QueuedInputTest, InputQueuedWhileIdleIsCarriedOut) {
  form_->ButtonTest1->setFocus(Qt::OtherFocusReason);
  form_->Memo1->SetText("");
  dialog_.Answer(std::nullopt);
  QueueUserInput(1);
  Settle();
  EXPECT_EQ(dialog_.Calls().size(), 1U) << "the click started a run";
  EXPECT_EQ(form_->ComboBox1->currentIndex(), 2) << "the wheel picked the next item";
  EXPECT_EQ(form_->Memo1->Text(), "xy");
  EXPECT_EQ(QApplication::focusWidget(), form_->ButtonTest1);
}

TEST_F(QueuedInputTest, LaterInputIsDeliveredAsUsual) {
  form_->Memo1->setFocus(Qt::OtherFocusReason);
  form_->Memo1->SetText("");
  QueueKey(form_.get(), Qt::Key_A, "a");
  DiscardQueuedInput();
  QueueKey(form_.get(), Qt::Key_B, "b");
  Settle();
  EXPECT_EQ(form_->Memo1->Text(), "b");
}

}  // namespace
}  // namespace avalanche::gui::testing
