#pragma once
// TSTCFrm: the hidden form that owns the STC89 download procedure and its timers.

#include "main_form.h"

#include <QObject>

class TSTCFrm : public QObject, public FamilyDownload {
    Q_OBJECT
public:
    explicit TSTCFrm(TMainForm& mainForm, QObject* parent = nullptr);
    void BitBtn1Click() override;

private:
    TMainForm& main_;
};
