#pragma once

#include <QString>

#include <functional>

#include "core/widgets/app_icon.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tobrin {

class AppListCard;
class SpinnerButton;
class ExcelFileShareService;

// The page of an excel screen: the bar with its title and fallback, then a centred scrolling column;
// returns the column's layout.
QVBoxLayout* excelPage(QWidget* screen, const QString& title, const QString& fallback);
// A bold title line.
QLabel* excelSection(const QString& title, QWidget* parent);
// A card with a leading icon, a bold title, a subtitle and a chevron; no action makes it inert.
AppListCard* excelActionCard(QWidget* parent, AppIcon icon, const QString& title, const QString& subtitle,
                             std::function<void()> onTap);
// A thin indeterminate progress bar, hidden.
QProgressBar* excelProgressBar(QWidget* parent);
// A button with a glyph before its label (a spinner in its place while busy); outlined or filled.
SpinnerButton* excelButton(QWidget* parent, AppIcon icon, const QString& text, bool outlined);
// Shares a spreadsheet from a screen; a failure goes to the uncaught-error handling.
void shareExcelFile(QWidget* screen, const ExcelFileShareService& share, const QString& path);

}  // namespace tobrin
