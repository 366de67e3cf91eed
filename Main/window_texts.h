#pragma once
// Fixed texts of the main window and the maker's addresses (neutral placeholders, kept here
// in one place).

#include <QString>

namespace window_texts {

inline const QString kWindowCaption = QStringLiteral("单片机自动下载软件");
inline const QString kProgramName = QStringLiteral("单片机自动下载软件");
inline const QString kMakerMail = QStringLiteral("mailto:support@example.com");
inline const QString kMakerWeb = QStringLiteral("https://www.example.com/");

QString deviceOverview(); // lines joined by CR LF
QString aboutText();
QString slogan();
// The mail link: address, subject with the program name, body.
QString mailLink();

} // namespace window_texts
