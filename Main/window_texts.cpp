/*
 * Builds the window's fixed texts from literal lines joined with line breaks. mailLink joins the
 * mail address, the program name and a body into one query string.
 */
#include "window_texts.h"

#include <QStringList>

namespace window_texts {

QString deviceOverview() {
    const QStringList families = {QStringLiteral("ARM7 32位处理器"),
                                  QStringLiteral("ARM Cortex-M3 处理器"),
                                  QStringLiteral("STC 8051 微处理器")};
    // Each family name is put in double quotes, and the quoted names are joined with the
    // ideographic comma into the sentence naming the three classes.
    QStringList quoted;
    for (const QString& family : families)
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    // Empty QString entries become blank lines once the list is joined.
    const QStringList lines = {
        QStringLiteral("目前版本支持MCU设备:"),
        QString(),
        QStringLiteral(
            "■ARM7 32位处理器     【LPC2214、LPC2292、LPC2131、LPC2132、LPC2136、LPC2138】"),
        QStringLiteral("■ARM Cortex-M3 处理器【STM32F10xxExx 家族】"),
        QStringLiteral(
            "■STC 8051 微处理器   【STC89C51RC、STC89C52RC、STC89C55RD+、STC89C516RD+】"),
        QString(),
        QStringLiteral("对于") + quoted.join(QStringLiteral("、")) + QStringLiteral(" 三类中的"),
        QStringLiteral("各个型号选择，在ISP下载时可以忽略型号，软件自动识别并控制相应的下载命令。"),
        QString(),
        QStringLiteral("当前版本支持 Oscillator:"),
        QStringLiteral("8.000M、11.0592M、12.00M、18.432M、22.1184M、24.00M、36.864M ！"),
    };
    // Joined by CR LF, as the declaration states.
    return lines.join(QStringLiteral("\r\n"));
}

QString aboutText() {
    const QStringList lines = {
        QStringLiteral("欢迎使用单片机自动下载软件！"),
        QString(),
        QStringLiteral("本软件是串口调试与常用单片机 ISP 下载二合一的工具软件，免费使用，"
                       "可运行于 Windows 95/98、2000、NT、XP、Vista，现亦可运行于 Linux 桌面。"),
        QString(),
        QStringLiteral("主要功能："),
        QStringLiteral(" 1. 接收数据可按字符或十六进制显示，中文显示不乱码；"),
        QStringLiteral(" 2. 波特率 110 ~ 115200；"),
        QStringLiteral(" 3. 数据位 5、6、7、8 位；"),
        QStringLiteral(" 4. 停止位 1、1.5、2 位；"),
        QStringLiteral(" 5. 校验位 无、奇、偶、1、0；"),
        QStringLiteral(" 6. 退出时保存设置，启动时自动载入；"),
        QStringLiteral(" 7. 在发送区按键即发送该键值；"),
        QStringLiteral(" 8. 发送字符串；"),
        QStringLiteral(" 9. 发送十六进制字节串 00 ~ FF；"),
        QStringLiteral("10. 定时重复发送，周期可设；"),
        QStringLiteral("11. 发送字符串后可选自动加新行；"),
        QStringLiteral("12. 手动控制 DTR；"),
        QStringLiteral("13. 手动控制 RTS；"),
        QStringLiteral("14. 预览文本文件或二进制文件；"),
        QStringLiteral("15. 按当前波特率发送所读入的文件；"),
        QStringLiteral("16. 接收区内容可保存为文本文件；"),
        QStringLiteral("17. 显示发送字节数；"),
        QStringLiteral("18. 显示接收字节数，计数可由清空按钮归零；"),
        QStringLiteral("19. 常用单片机 ISP 下载；"),
        QStringLiteral("20. 单一文件即可运行，无需安装。"),
        QString(),
        QStringLiteral("本软件可自由使用和传播，作者不承担因使用本软件而产生的任何责任。"),
        QString(),
        QStringLiteral("欢迎提出宝贵意见和建议！"),
    };
    // Joined by LF alone, unlike deviceOverview.
    return lines.join(QStringLiteral("\n"));
}

QString slogan() {
    return QStringLiteral("串口调试 + 单片机 ISP 自动下载 —— 改完代码，一键烧录，即刻运行！");
}

QString mailLink() {
    // The query carries empty cc and bcc fields, a subject ending in kProgramName, and a body
    // ending in %0d, the percent-encoded carriage return.
    return kMakerMail + QStringLiteral("?&cc=&bcc=&subject=欢迎使用 ") + kProgramName +
           QStringLiteral("&body=测试报告:%0d");
}

} // namespace window_texts
