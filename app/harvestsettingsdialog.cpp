#include "harvestsettingsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

HarvestSettingsDialog::HarvestSettingsDialog(const HarvestSettings &values, QWidget *parent)
    : QDialog(parent), m_pageInterval(new QSpinBox(this)), m_emptyRun(new QSpinBox(this)),
      m_pagesAtOnce(new QSpinBox(this)), m_noResultsText(new QLineEdit(this))
{
    setObjectName(QStringLiteral("HarvestSettingsDialog"));
    setWindowTitle(QStringLiteral("采集设置"));

    m_pageInterval->setObjectName(QStringLiteral("pageInterval"));
    m_pageInterval->setRange(0, HarvestSettings::kLongestPageInterval);
    m_pageInterval->setSingleStep(100);
    m_pageInterval->setValue(values.pageIntervalMs);
    m_emptyRun->setObjectName(QStringLiteral("emptyRunLimit"));
    m_emptyRun->setRange(0, HarvestSettings::kLargestEmptyRun);
    m_emptyRun->setValue(values.emptyRunLimit);
    m_pagesAtOnce->setObjectName(QStringLiteral("pagesAtOnce"));
    m_pagesAtOnce->setRange(0, HarvestSettings::kMostPagesAtOnce);
    m_pagesAtOnce->setSpecialValueText(QStringLiteral("自动（1 到 4）"));
    m_pagesAtOnce->setValue(values.pagesAtOnce);
    m_noResultsText->setObjectName(QStringLiteral("noResultsText"));
    m_noResultsText->setMaxLength(HarvestSettings::kLongestNoResultsText);
    m_noResultsText->setPlaceholderText(QStringLiteral("例如：没有找到相关库存"));
    m_noResultsText->setText(values.noResultsText);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft);
    auto row = [this, form](const QString &text, QWidget *box) {
        auto *label = new QLabel(text, this);
        label->setBuddy(box);
        form->addRow(label, box);
    };
    row(QStringLiteral("两次加载页面至少间隔（毫秒）"), m_pageInterval);
    row(QStringLiteral("连续无结果的型号数（超过则检查网站是否要求验证，0 为不检查）"), m_emptyRun);
    row(QStringLiteral("同时采集的页面数（网站应答慢时多开几个页面更快）"), m_pagesAtOnce);
    row(QStringLiteral("网站“无结果”页面上的文字（页面既无结果也无此文字时暂停，留空为不检查）"), m_noResultsText);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

HarvestSettings HarvestSettingsDialog::values() const
{
    HarvestSettings s;
    s.pageIntervalMs = m_pageInterval->value();
    s.emptyRunLimit = m_emptyRun->value();
    s.pagesAtOnce = m_pagesAtOnce->value();
    s.noResultsText = HarvestSettings::boundedNoResultsText(m_noResultsText->text());
    return s;
}
