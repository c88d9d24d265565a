#pragma once

#include <QString>

class QWidget;

// The file dialog of "从文件导入…": Qt's own dialog on every desktop (a
// desktop's dialog would speak the machine's locale), with its sizes, dates
// and kinds of file in Chinese. Returns the chosen file, or an empty text
// when none was chosen.
QString chooseModelsFile(QWidget *parent);
