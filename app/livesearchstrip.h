#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct SearchOptionBoxes;

// The strip across the top of the live search tab: the "搜" button, the
// model box, the site list, the three option boxes and the advertising
// space. It only lays the controls out and reports the box's keys; the
// main window's handlers do the work.
class LiveSearchStrip : public QWidget
{
    Q_OBJECT

public:
    explicit LiveSearchStrip(QWidget *parent = nullptr);

    QString keyText() const;
    int siteIndex() const;
    SearchOptionBoxes optionBoxes() const;

    // The controls, named as the handlers know them.
    QPushButton *btnnetso = nullptr;
    QLabel *edtkeyLabel = nullptr;
    QLineEdit *edtkey = nullptr;
    QComboBox *cbbWebtype = nullptr;
    QCheckBox *chknotamimal = nullptr;
    QCheckBox *chknotpicture = nullptr;
    QCheckBox *chkdontscript = nullptr;
    QLabel *Image3 = nullptr;

signals:
    // A key went down in the model box, as a Qt key code.
    void keyDown(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
