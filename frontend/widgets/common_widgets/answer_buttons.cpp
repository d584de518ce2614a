#include "widgets/common_widgets/answer_buttons.h"

#include "widgets/common_widgets/dialog_host.h"

#include <QBoxLayout>
#include <QPushButton>

namespace tlk::widgets::common_widgets {

AnswerButtons addAnswerButtons(QBoxLayout* column, AnswerPair pair) {
    constexpr int kWidth = 110;
    const bool cancelConfirm = pair == AnswerPair::CancelConfirm;
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    QPushButton* decline = cancelConfirm ? imageButton("assets/buttons/cancel.png", kWidth, "cancelButton")
                                         : imageButton("assets/buttons/no.png", kWidth, "noButton");
    QPushButton* accept = cancelConfirm ? imageButton("assets/buttons/confirm.png", kWidth, "confirmButton")
                                        : imageButton("assets/buttons/yes.png", kWidth, "yesButton");
    row->addWidget(decline);
    row->addWidget(accept);
    row->addStretch(1);
    column->addLayout(row);
    return {decline, accept};
}

}  // namespace tlk::widgets::common_widgets
