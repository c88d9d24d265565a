#pragma once

#include "harvestsettings.h"

#include <QDialog>

class QLineEdit;
class QSpinBox;

// "采集设置": the harvest's settings (see HarvestSettings), OK or Cancel.
class HarvestSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HarvestSettingsDialog(const HarvestSettings &values, QWidget *parent = nullptr);

    // As the boxes hold them now.
    HarvestSettings values() const;

private:
    QSpinBox *m_pageInterval;
    QSpinBox *m_emptyRun;
    QSpinBox *m_pagesAtOnce;
    QLineEdit *m_noResultsText;
};
