#pragma once
// The log of a whole STC89 download of an STC89C52RC on an 11.0592 MHz crystal in 12T, as the
// window shows it and the engine reports it.

#include <QStringList>

namespace stc_lines {

inline const QStringList kWholeRun12T = {"下载目标代码",
                                         "正在连机 。。。",
                                         "连机成功! 固件版本:4.3A",
                                         "STC89C52RC/时钟频率: 11.0592M",
                                         "调整波特率一完成 ！",
                                         "第二次调整波特率 。。。",
                                         "调整波特率二完成 ！",
                                         "正在发送控制信息 。。。",
                                         "发送控制信息完成 ！",
                                         "正在擦除芯片 。。。",
                                         "擦除芯片完成 ！",
                                         "正在上载数据 。。。",
                                         "设置为单倍速 ！",
                                         "设置为单倍速完成 ！",
                                         "发送结束标志 ！",
                                         "上载数据成功 ！"};

} // namespace stc_lines
