/*
 * Gives value labels an accessible name built from a caption and the current text. NewValueLabel
 * stores the caption as a dynamic property on a plain QLabel. When Qt looks for an accessible
 * interface, ValueLabelFactory answers for labels with that property and declines others, which
 * keep Qt's own.
 */
#include "ValueLabels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace player {
namespace {

constexpr char kCaptionProperty[] = "accessibleCaption";

class ValueLabelAccessible : public QAccessibleWidget {
public:
  explicit ValueLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    const QString caption = widget()->property(kCaptionProperty).toString();
    // Read at each request, so the name follows the text: with the caption "Length", " 2:05" gives
    // "Length: 2:05" and an empty text just "Length".
    const QString value = static_cast<const QLabel*>(widget())->text().trimmed();
    return value.isEmpty() ? caption : caption + QStringLiteral(": ") + value;
  }
};

QAccessibleInterface* ValueLabelFactory(const QString& className, QObject* object) {
  auto* label = qobject_cast<QLabel*>(object);
  if (className != QLatin1String("QLabel") || !label || !label->property(kCaptionProperty).isValid())
    return nullptr;
  return new ValueLabelAccessible(label);
}

}  // namespace

QLabel* NewValueLabel(const QString& captionInWords, QWidget* parent) {
  // A static initialiser runs once, so later calls do not install the factory again.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(ValueLabelFactory);
    return true;
  }();
  (void)factoryInstalled;
  // Marked before it has a parent or a text: either may make Qt look up and
  // keep the label's accessible interface.
  auto* label = new QLabel;
  label->setProperty(kCaptionProperty, captionInWords);
  label->setParent(parent);
  return label;
}

void TieCaption(QLabel* caption, QLabel* value) { caption->setBuddy(value); }

}  // namespace player
