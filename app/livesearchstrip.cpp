#include "livesearchstrip.h"

#include "searchoptions.h"
#include "searchsites.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kStripHeight = 60;
constexpr int kEditHeight = 20;
constexpr int kLabelGap = 3;

} // namespace

LiveSearchStrip::LiveSearchStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Panel5"));
    setFixedHeight(kStripHeight);

    btnnetso = new QPushButton(QStringLiteral("搜"), this);
    btnnetso->setObjectName(QStringLiteral("btnnetso"));
    btnnetso->setGeometry(392, 12, 66, 25);

    edtkey = new QLineEdit(this);
    edtkey->setObjectName(QStringLiteral("edtkey"));
    edtkey->setGeometry(72, 16, 166, kEditHeight);
    edtkey->installEventFilter(this);

    // The box's label sits on its left, as a labelled edit shows it.
    edtkeyLabel = new QLabel(QStringLiteral("型号："), this);
    edtkeyLabel->setObjectName(QStringLiteral("edtkeyLabel"));
    edtkeyLabel->setBuddy(edtkey);
    edtkeyLabel->adjustSize();
    edtkeyLabel->move(72 - kLabelGap - edtkeyLabel->width(), 16 + (kEditHeight - edtkeyLabel->height()) / 2);

    cbbWebtype = new QComboBox(this);
    cbbWebtype->setObjectName(QStringLiteral("cbbWebtype"));
    cbbWebtype->setEditable(false);
    for (const SearchSite &site : searchSites())
        cbbWebtype->addItem(site.name);
    cbbWebtype->setCurrentIndex(0);
    cbbWebtype->setGeometry(252, 16, 128, kEditHeight);

    const SearchOptionBoxes start;
    auto box = [this](const char *name, const QString &caption, int x, bool checked) {
        auto *b = new QCheckBox(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 16, 97, 17);
        b->setChecked(checked);
        return b;
    };
    chknotamimal = box("chknotamimal", QStringLiteral("屏蔽动画"), 496, start.noAnimations);
    chknotpicture = box("chknotpicture", QStringLiteral("屏蔽图片"), 599, start.noPictures);
    chkdontscript = box("chkdontscript", QStringLiteral("屏蔽脚本"), 698, start.noScripts);

    Image3 = new QLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(QPixmap(QStringLiteral(":/zorvex/adspace.jpg")));
    Image3->setGeometry(808, 0, 270, 60);

    setTabOrder(btnnetso, edtkey);
    setTabOrder(edtkey, cbbWebtype);
    setTabOrder(cbbWebtype, chknotamimal);
    setTabOrder(chknotamimal, chknotpicture);
    setTabOrder(chknotpicture, chkdontscript);
}

QString LiveSearchStrip::keyText() const
{
    return edtkey->text();
}

int LiveSearchStrip::siteIndex() const
{
    return cbbWebtype->currentIndex();
}

SearchOptionBoxes LiveSearchStrip::optionBoxes() const
{
    SearchOptionBoxes boxes;
    boxes.noAnimations = chknotamimal->isChecked();
    boxes.noPictures = chknotpicture->isChecked();
    boxes.noScripts = chkdontscript->isChecked();
    return boxes;
}

bool LiveSearchStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtkey && event->type() == QEvent::KeyPress)
        emit keyDown(static_cast<QKeyEvent *>(event)->key());
    return QWidget::eventFilter(watched, event);
}
