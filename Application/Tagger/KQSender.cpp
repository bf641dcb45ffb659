/*
 * Reads tags, text and numbers out of whichever control or plain number a KQSender holds, and
 * writes an integer back into the kinds that can show one. The readers dispatch on the alternative
 * held and answer a neutral value for other kinds or for a null pointer, so an action can call
 * them without first testing its sender. Text field contents and plain numbers reach an integer
 * through one shared clamping step. Nothing is kept between calls; the controls stay owned by
 * their window.
 */
#include "KQSender.h"

#include <AppKit/Responder.h>
#include <AppKit/TaggedControls.h>
#include <Tessakit/DEZedControls.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cmath>
#include <limits>

namespace
{

// Merges several lambdas into one visitor. A lambda naming the held type wins over the generic
// const auto& one, which catches the remaining alternatives.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

// Converting an out-of-range double to int is undefined in C++, so the limits are tested before
// the cast: 3.9 gives 3, -3.9 gives -3 and 1e12 gives the largest int. NaN and both infinities
// give 0 rather than a limit.
int truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace

std::optional<int> KQSenderTag(const KQSender& sender)
{
    return std::visit(Overloaded {
                          [](QComboBox* popUp) -> std::optional<int> {
                              if (!popUp || popUp->currentIndex() < 0)
                                  return std::nullopt;
                              return AppKit::tagOfSelectedItem(popUp);
                          },
                          [](QAction* item) -> std::optional<int> {
                              if (!item)
                                  return std::nullopt;
                              return AppKit::tagOf(item);
                          },
                          [](QButtonGroup* matrix) -> std::optional<int> {
                              if (!matrix)
                                  return std::nullopt;
                              return AppKit::tagOfSelectedCell(matrix);
                          },
                          [](QAbstractButton* cell) -> std::optional<int> {
                              if (!cell)
                                  return std::nullopt;
                              return AppKit::tagOfCell(cell);
                          },
                          [](const auto&) -> std::optional<int> { return std::nullopt; },
                      },
        sender);
}

bool KQSenderIsItem(const KQSender& sender)
{
    // The kind is tested first because std::get throws when another alternative is held.
    return (std::holds_alternative<QComboBox*>(sender) && std::get<QComboBox*>(sender))
        || (std::holds_alternative<QAction*>(sender) && std::get<QAction*>(sender));
}

QString KQSenderString(const KQSender& sender)
{
    if (const auto* field = std::get_if<QLineEdit*>(&sender); field && *field)
        return (*field)->text();
    return QString("");
}

int KQSenderIntValue(const KQSender& sender)
{
    return std::visit(Overloaded {
                          [](QLineEdit* field) { return field ? truncated(field->text().toDouble()) : 0; },
                          [](QAbstractSlider* slider) { return slider ? slider->value() : 0; },
                          [](QSpinBox* stepper) { return stepper ? stepper->value() : 0; },
                          [](const KQNumber& number) { return truncated(number.value); },
                          [](const auto&) { return 0; },
                      },
        sender);
}

double KQSenderDoubleValue(const KQSender& sender)
{
    return std::visit(Overloaded {
                          [](QLineEdit* field) { return field ? field->text().toDouble() : 0.0; },
                          [](QAbstractSlider* slider) {
                              // The cast of a null slider is null too, so that case falls through
                              // to the check below.
                              if (const auto* cellSlider = dynamic_cast<const DEZedSlider*>(slider))
                                  return cellSlider->doubleValue();
                              return slider ? double(slider->value()) : 0.0;
                          },
                          [](QSpinBox* stepper) { return stepper ? double(stepper->value()) : 0.0; },
                          [](const KQNumber& number) { return number.value; },
                          [](const auto&) { return 0.0; },
                      },
        sender);
}

void KQSenderSetIntValue(const KQSender& sender, int value)
{
    // Qt limits a slider or stepper to its range: 150 sent to a slider ending at 100 reads back as
    // 100. A changed value also emits valueChanged, so connected slots run before this returns.
    if (const auto* field = std::get_if<QLineEdit*>(&sender); field && *field)
        (*field)->setText(QString::number(value));
    else if (const auto* slider = std::get_if<QAbstractSlider*>(&sender); slider && *slider)
        (*slider)->setValue(value);
    else if (const auto* stepper = std::get_if<QSpinBox*>(&sender); stepper && *stepper)
        (*stepper)->setValue(value);
}
