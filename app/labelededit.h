#pragma once

#include <QLineEdit>

class QLabel;

// A text box with its label on its left, reporting every key pressed in it.
class LabeledEdit : public QLineEdit
{
    Q_OBJECT

public:
    // The box at `geometry` in `parent`; the label ends a few pixels left of it.
    LabeledEdit(const QString &labelText, const QRect &geometry, QWidget *parent);

    QLabel *label() const { return m_label; }

signals:
    void keyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_label;
};
