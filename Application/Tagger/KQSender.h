#pragma once
// What a window action reads of its sender: the control that sent it (a pop-up, a menu item, a
// button matrix, a text field, a slider, a stepper, a check box or one cell of a matrix) or a
// number the window made itself. An action reads what it needs and falls back to its own value
// when the sender is of another kind. Main thread only.

#include <QString>

#include <optional>
#include <variant>

class QAbstractButton;
class QAbstractSlider;
class QAction;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QSpinBox;

// A number as sender.
struct KQNumber {
    double value = 0;
};

using KQSender = std::variant<std::monostate, QComboBox*, QAction*, QButtonGroup*, QLineEdit*,
    QAbstractSlider*, QSpinBox*, QAbstractButton*, KQNumber>;

// The tag of a pop-up's selected item, of a menu item, of a matrix's selected cell or of a cell;
// none for other senders (and for a pop-up or matrix without a selection).
std::optional<int> KQSenderTag(const KQSender& sender);
// Whether the sender is a pop-up or a menu item.
bool KQSenderIsItem(const KQSender& sender);
// The string of a text field; the empty string otherwise.
QString KQSenderString(const KQSender& sender);
// The integer value, truncated toward zero: a text field's number, a slider's or stepper's
// value, a number; 0 for other senders.
int KQSenderIntValue(const KQSender& sender);
// The value with its fraction: a text field's number, a slider's value (a cell slider's own
// value), a stepper's value, a number; 0 for other senders.
double KQSenderDoubleValue(const KQSender& sender);
// Shows value in a text field, slider or stepper; nothing for other senders.
void KQSenderSetIntValue(const KQSender& sender, int value);
