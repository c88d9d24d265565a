#include "labelededit.h"

#include <QKeyEvent>
#include <QLabel>

namespace {

constexpr int kLabelSpacing = 3;

} // namespace

LabeledEdit::LabeledEdit(const QString &labelText, const QRect &geometry, QWidget *parent)
    : QLineEdit(parent), m_label(new QLabel(labelText, parent))
{
    setGeometry(geometry);
    m_label->setBuddy(this);
    m_label->adjustSize();
    m_label->move(geometry.left() - kLabelSpacing - m_label->width(),
                  geometry.top() + (geometry.height() - m_label->height()) / 2);
}

void LabeledEdit::keyPressEvent(QKeyEvent *event)
{
    QLineEdit::keyPressEvent(event);
    emit keyDown(event->key(), event->modifiers());
}
