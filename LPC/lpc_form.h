#pragma once
// TLPCFrm: the hidden form that owns the LPC2000 download procedure and its timers.

#include "main_form.h"

#include <QObject>

class TLPCFrm : public QObject, public FamilyDownload {
    Q_OBJECT
public:
    explicit TLPCFrm(TMainForm& mainForm, QObject* parent = nullptr);
    void BitBtn1Click() override;

private:
    TMainForm& main_;
};
