// The two answer buttons at the foot of a dialog, centred side by side, 110
// wide and 10 apart: Cancel and Confirm ("cancelButton", "confirmButton"),
// or No and Yes ("noButton", "yesButton"). The row goes at the end of the
// dialog's column; the caller connects the buttons.
//
// Threads: the GUI thread.
#pragma once

class QBoxLayout;
class QPushButton;

namespace tlk::widgets::common_widgets {

enum class AnswerPair { CancelConfirm, NoYes };

struct AnswerButtons {
    QPushButton* decline;  // Cancel or No
    QPushButton* accept;   // Confirm or Yes
};

AnswerButtons addAnswerButtons(QBoxLayout* column, AnswerPair pair = AnswerPair::CancelConfirm);

}  // namespace tlk::widgets::common_widgets
