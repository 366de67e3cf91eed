#pragma once
// A small dialog, opened from the ISP page, that edits how the board is put into its boot
// loader and started again: the entry and exit sequences, swapped or inverted lines, the Go
// command after writing and the download trace. What it accepts goes to the settings file.

#include "line_control_settings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

class TLineControlDialog final : public QDialog {
    Q_OBJECT
public:
    explicit TLineControlDialog(const LineControlSettings& settings, QWidget* parent = nullptr);

    LineControlSettings settings() const;
    // Why the texts cannot be taken; empty when they can.
    QString problem() const;

    QLineEdit* EditEntry = nullptr;
    QLineEdit* EditExit = nullptr;
    QCheckBox* CheckSwap = nullptr;
    QCheckBox* CheckInvert = nullptr;
    QCheckBox* CheckGo = nullptr;
    QCheckBox* CheckTrace = nullptr;
    QLabel* LabelProblem = nullptr;

    // Closes and keeps the texts only when both sequences are sound; otherwise the problem
    // shows and the dialog stays open.
    void accept() override;
};
