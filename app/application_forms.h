#pragma once
// The program's three windows, created in start-up order: the main window, then the
// hidden LPC2000 and STC89 forms, which reach the main window through a reference.

#include "lpc_form.h"
#include "main_form.h"
#include "stc_form.h"

#include <memory>

struct ApplicationForms {
    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TLPCFrm> LPCFrm;
    std::unique_ptr<TSTCFrm> STCFrm;
    ApplicationForms();
    ~ApplicationForms();
};
