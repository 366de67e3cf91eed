// The ISP page's view of the production record.

#include "main_form.h"
#include "production_record_dialog.h"
#include "settings_store.h"

namespace {

const QString kRecordValue = QStringLiteral("ProductionRecord");

} // namespace

void TMainForm::ProductionRecordClick() {
    QString address;
    // When there is no settings key, the address stays empty; a missing or blank value also gives
    // an empty string.
    if (platform::SettingsStore::keyExists())
        address = platform::SettingsStore().readString(kRecordValue).value_or(QString()).trimmed();
    auto* dialog = new TProductionRecordDialog(address, this);
    // The dialog is opened without blocking and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
