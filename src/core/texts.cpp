// The catalogue: every text the program shows, by id, in both languages. The only source
// file that holds Chinese text (tests/language/literals_test.cpp keeps it so).
#include "core/texts.h"

#include <algorithm>

namespace {

// One catalogue entry, filled by position, so the fields must keep the order used in the rows
// below. The views point at string literals, which live as long as the program; what MessageId and
// CatalogueText hand out therefore stays valid without a copy. A text may hold the placeholders %1
// to %9, which FillPlaceholders replaces.
struct Row {
  // Equals the row's own index in kRows. RowOf does not read it; it is kept so that InEnumOrder
  // can compare the two and so that MessagesWithIdPrefix can return it.
  Msg msg;
  // Not unique: kEraseFailed and kEraseFailedBox both have erase_failed, because they say the same
  // thing and differ only in the line break at the end. An id therefore names a meaning, and going
  // back from an id to one Msg needs a choice; MessagesWithIdPrefix takes the earlier row.
  std::string_view id;  // stable across releases and languages
  // For the rows from kTitleAbout to kCaptionCancel this text is also a lookup key: CaptionText
  // compares a caption with it byte for byte. If a space or a colon changes here but not in the
  // caption passed in, the lookup misses and the caption stays in Chinese for an English operator.
  std::string_view zh;  // the documented text, byte for byte
  // May hold the placeholders in another order than the Chinese text, since a placeholder names
  // its value by number and not by its place. The compile-time check does not look into the texts:
  // a %2 left out of one language still compiles, and that value is then missing from the message
  // in that language.
  std::string_view en;  // the same for an English-speaking operator, the same placeholders
};

// One row per Msg, in enum order (checked at compile time below). English texts are unique
// among the texts shown in one place, so that an English operator can tell them apart.
constexpr Row kRows[] = {
    {Msg::kBusy, "busy", "程序正在执行，请稍等！", "An operation is running. Please wait."},
    {Msg::kNoImage, "no_image", "请选择需要下载的文件！", "Load an image file first."},
    {Msg::kPairNotSelected, "pair_not_selected", "请确认是否需要同时下载boot文件与APP文件！",
     "Tick \"BOOT file  APP file\" first to load a BOOT and APP pair."},
    {Msg::kPairModelChanged, "pair_model_changed", "芯片型号已更改，请重新载入boot文件与APP文件！",
     "The chip model has changed. Load the BOOT and APP files again."},
    {Msg::kImageFileType, "image_file_type", "文件类型不支持！！！\r\n",
     "Unsupported file type: choose a .hex or .bin file.\r\n"},
    {Msg::kImageFileError, "image_file_error", "文件出错！！！\r\n",
     "The file cannot be read or holds no valid image.\r\n"},
    {Msg::kNoIap, "no_iap", "TQ3K500X、TQ3K50017不支持IAP！！！\r\n",
     "TQ3K500X and TQ3K50017 have no IAP download.\r\n"},
    {Msg::kImageTooLarge, "image_too_large", "APP文件大小超过限制！！！\r\n",
     "The image is too large for this chip model and download mode.\r\n"},
    {Msg::kBootTooLarge, "boot_too_large", "BOOT文件大小超过限制！！！\r\n",
     "The BOOT file is too large (1536 bytes at most).\r\n"},

    {Msg::kCountEmpty, "count_empty", "输入的烧录次数值不能为空，请重新输入！",
     "Enter a programming count."},
    {Msg::kCountTooLarge, "count_too_large", "输入的烧录次数值超过限制，请重新输入！",
     "The programming count is over the limit (9999999 at most)."},
    {Msg::kCountInvalid, "count_invalid", "输入的烧录次数值中有非法字符，请重新输入！",
     "The programming count may hold decimal digits only."},
    {Msg::kRollingEmpty, "rolling_empty", "输入的初值或步长不能为空，请重新输入！\r\n",
     "Enter both the start value and the step of the rolling code.\r\n"},
    {Msg::kRollingTooLong, "rolling_too_long", "输入的初值或步长超过4个字节，请重新输入！",
     "The rolling code start value or step is longer than 4 bytes (8 hex digits)."},
    {Msg::kRollingTooShort, "rolling_too_short", "输入的初值或步长小于4个字节，请重新输入！",
     "The rolling code start value or step is shorter than 4 bytes (8 hex digits)."},
    {Msg::kRollingInvalid, "rolling_invalid", "输入的初值或步长中有非法字符，请重新输入！",
     "The rolling code start value and step may hold hex digits (0-9, A-F) only."},

    {Msg::kOnlineProgramStarted, "online_program_started", "正在进行在线烧录...",
     "Programming the chip online..."},
    {Msg::kOnlineProgramOk, "online_program_ok", "在线烧录成功！！！",
     "Online programming succeeded."},
    {Msg::kOnlineProgramFailed, "online_program_failed", "在线烧录失败！！！",
     "Online programming failed."},
    {Msg::kOnlineProgramFailedBox, "online_program_failed", "在线烧录失败！！！\r\n",
     "Online programming failed.\r\n"},
    {Msg::kOfflineUpdateStarted, "offline_update_started", "正在更新离线数据...",
     "Updating the offline data..."},
    {Msg::kOfflineUpdateOk, "offline_update_ok", "更新离线数据成功！！！", "Offline data updated."},
    {Msg::kOfflineUpdateFailed, "offline_update_failed", "离线下载失败！！！",
     "Offline data update failed."},
    {Msg::kOfflineUpdateFailedBox, "offline_update_failed", "离线下载失败！！！\r\n",
     "Offline data update failed.\r\n"},
    {Msg::kReadChecksumStarted, "read_checksum_started", "正在读取校验和...",
     "Reading the chip checksum..."},
    {Msg::kReadChecksumFailed, "read_checksum_failed", "读取校验和失败！！！",
     "Reading the checksum failed."},
    {Msg::kReadChecksumFailedBox, "read_checksum_failed", "读取校验和失败！！！\r\n",
     "Reading the checksum failed.\r\n"},
    {Msg::kChecksum, "checksum", "校验和：%1", "Checksum: %1"},
    {Msg::kImageChecksum, "image_checksum", "  APP校验和：%1", "  Image checksum: %1"},
    {Msg::kReadRollingCodeStarted, "read_rolling_code_started", "正在读取滚码值...",
     "Reading the rolling code..."},
    {Msg::kReadRollingCodeFailed, "read_rolling_code_failed", "读取滚码信息失败！！！",
     "Reading the rolling code failed."},
    {Msg::kReadRollingCodeFailedBox, "read_rolling_code_failed", "读取滚码信息失败！！！\r\n",
     "Reading the rolling code failed.\r\n"},
    {Msg::kRollingCode, "rolling_code", "滚码值：%1", "Rolling code: %1"},
    {Msg::kEraseStarted, "erase_started", "正在擦除MCU...", "Erasing the chip..."},
    {Msg::kEraseOk, "erase_ok", "擦除完成！！！", "Chip erased."},
    {Msg::kEraseFailed, "erase_failed", "擦除失败！！！", "Erase failed."},
    {Msg::kEraseFailedBox, "erase_failed", "擦除失败！！！\r\n", "Erase failed.\r\n"},
    {Msg::kBlankCheckStarted, "blank_check_started", "正在对MCU进行查空操作...",
     "Checking whether the chip is blank..."},
    {Msg::kChipBlank, "chip_blank", "此MCU为空片！！！", "The chip is blank."},
    {Msg::kChipNotBlank, "chip_not_blank", "此MCU为非空片！！！", "The chip is not blank."},
    {Msg::kBlankCheckFailed, "blank_check_failed", "查空失败！！！", "Blank check failed."},
    {Msg::kReplyTimeout, "reply_timeout", "接收返回数据超时！\r\n",
     "No answer from the programmer (timed out).\r\n"},
    {Msg::kReplyTimeoutDisconnected, "reply_timeout_disconnected",
     "接收返回数据超时！\r\n烧录器已断开连接！\r\n",
     "No answer from the programmer (timed out).\r\nThe programmer was disconnected.\r\n"},
    {Msg::kProgrammerDisconnected, "programmer_disconnected", "烧录器已断开连接！",
     "The programmer was disconnected."},
    {Msg::kAnswersOutOfStep, "answers_out_of_step", "烧录器应答次序错乱，操作结果未能确认！！！",
     "The programmer's answers were out of step; the result was not confirmed."},
    {Msg::kAnswersOutOfStepBox, "answers_out_of_step",
     "烧录器应答次序错乱，操作结果未能确认！！！\r\n",
     "The programmer's answers were out of step; the result was not confirmed.\r\n"},

    {Msg::kUpgradeFileType, "upgrade_file_type", "文件类型不支持\r\n",
     "Unsupported firmware file type: choose a .hex or .bin file.\r\n"},
    {Msg::kUpgradeFileError, "upgrade_file_error", "文件出错\r\n",
     "The firmware file cannot be read or holds no valid image.\r\n"},
    {Msg::kUpgradeNoFile, "upgrade_no_file", "请选择需要进行烧录器固件升级的文件！",
     "Choose a programmer firmware file first."},
    {Msg::kUpgradeConfirm, "upgrade_confirm", "请确认是否要进行烧录器固件升级！！！",
     "Upgrade the programmer's firmware now?"},
    {Msg::kUpgradeStarted, "upgrade_started", "正在进行烧录器固件升级...",
     "Upgrading the programmer firmware..."},
    {Msg::kUpgradeOk, "upgrade_ok", "烧录器固件升级完成！！！",
     "Programmer firmware upgrade complete."},
    {Msg::kUpgradeFailed, "upgrade_failed", "烧录器固件升级失败！！！",
     "Programmer firmware upgrade failed."},

    {Msg::kMonitorThreadFailed, "monitor_thread_failed", "不能创建监控线程!",
     "Cannot start the device monitor."},
    {Msg::kWorkerThreadFailed, "worker_thread_failed", "不能创建工作线程!",
     "Cannot start the worker thread."},
    {Msg::kReceiveThreadFailed, "receive_thread_failed", "不能创建接收线程!",
     "Cannot start the receive thread."},

    {Msg::kFilterHexFirst, "filter_hex_first",
     "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|",
     "HEX files (*.hex)|*.hex|BIN files (*.bin)|*.bin|All files (*.*)|*.*|"},
    {Msg::kFilterBinFirst, "filter_bin_first",
     "BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|",
     "BIN files (*.bin)|*.bin|HEX files (*.hex)|*.hex|All files (*.*)|*.*|"},

    {Msg::kHexWarningChecksum, "hex_warning_checksum",
     "警告：第%1行 记录校验和错误（文件中为%2，应为%3）",
     "Warning: line %1: record checksum wrong (the file has %2, it should be %3)"},
    {Msg::kHexWarningBadDigit, "hex_warning_bad_digit", "警告：第%1行 %2含有非十六进制字符",
     "Warning: line %1: %2 holds a character that is no hex digit"},
    {Msg::kHexWarningShortRecord, "hex_warning_short_record",
     "警告：第%1行 记录不完整，后面的内容被当作本记录读入",
     "Warning: line %1: record cut short: what follows was read into it"},
    {Msg::kHexWarningOutsideText, "hex_warning_outside_text",
     "警告：第%1行 记录之外的文字被忽略（缺少冒号？）",
     "Warning: line %1: text outside records ignored (a colon missing?)"},
    {Msg::kHexWarningFoldedSegment, "hex_warning_folded_segment",
     "警告：第%1行 %2%3未被采用，不同64K段的数据叠在一起",
     "Warning: line %1: %2%3 not applied: data of different 64K segments lie on each other"},
    {Msg::kHexWarningCountedRecord, "hex_warning_counted_record",
     "警告：第%1行 类型%2的记录被计入镜像：%3",
     "Warning: line %1: a record of type %2 was counted into the image: %3"},
    {Msg::kHexWarningOverlap, "hex_warning_overlap", "警告：第%1行 数据与第%2行重叠",
     "Warning: line %1: data overlaps line %2"},
    {Msg::kHexWarningMore, "hex_warning_more", "警告：另有%1处未列出",
     "Warning: %1 more not listed"},
    {Msg::kHexFieldCount, "hex_field_count", "长度字段", "the count field"},
    {Msg::kHexFieldAddress, "hex_field_address", "地址字段", "the address field"},
    {Msg::kHexFieldType, "hex_field_type", "类型字段", "the type field"},
    {Msg::kHexFieldData, "hex_field_data", "数据", "the data"},
    {Msg::kHexFieldChecksum, "hex_field_checksum", "校验和字段", "the checksum field"},
    {Msg::kHexExtendedSegment, "hex_extended_segment", "扩展段地址", "extended segment address "},
    {Msg::kHexExtendedLinear, "hex_extended_linear", "扩展线性地址", "extended linear address "},
    {Msg::kHexShift, "hex_shift", "数据后移%1字节", "data moved up by %1 bytes"},
    {Msg::kHexPadding, "hex_padding", "末尾多出%1字节0x00", "%1 bytes of 0x00 added at the end"},
    {Msg::kHexListSeparator, "hex_list_separator", "，", ", "},

    {Msg::kTitleAbout, "title_about", "关于 MerivanePROM开发工具",
     "About MerivanePROM Development Tool"},
    {Msg::kCaptionExit, "caption_exit", "退出", "Exit"},
    {Msg::kCaptionChip, "caption_chip", "芯片选型:", "Chip:"},
    {Msg::kCaptionOnlineProgram, "caption_online_program", "在线烧录", "Program online"},
    {Msg::kCaptionChipGroup, "caption_chip_group", "MCU型号选择", "Chip model"},
    {Msg::kCaptionFileGroup, "caption_file_group", "文件设置", "Image files"},
    {Msg::kCaptionLoadImage, "caption_load_image", "固件数据载入", "Load file"},
    {Msg::kCaptionCountGroup, "caption_count_group", "烧录次数(10进制)", "Count (decimal)"},
    {Msg::kCaptionCountEnable, "caption_count_enable", "烧录次数(最大值9999999)",
     "Limit (max 9999999)"},
    {Msg::kCaptionRollingGroup, "caption_rolling_group", "滚码设置(16进制)", "Rolling code (hex)"},
    {Msg::kCaptionRollingEnable, "caption_rolling_enable", "滚码使能(00000000)",
     "Enable (00000000)"},
    {Msg::kCaptionRollingStart, "caption_rolling_start", "初值:", "Start:"},
    {Msg::kCaptionRollingStep, "caption_rolling_step", "步长:", "Step:"},
    {Msg::kCaptionOfflineUpdate, "caption_offline_update", "更新离线数据", "Update offline data"},
    {Msg::kCaptionReadChecksum, "caption_read_checksum", "读校验和", "Read checksum"},
    {Msg::kCaptionReadRollingCode, "caption_read_rolling_code", "读滚码", "Read rolling code"},
    {Msg::kCaptionChecksumLabel, "caption_checksum_label", "校验和:0", "Checksum: 0"},
    {Msg::kCaptionClearWindow, "caption_clear_window", "清除窗口", "Clear log"},
    {Msg::kCaptionInfoGroup, "caption_info_group", "信息视窗", "Information"},
    {Msg::kCaptionFirmwareUpgrade, "caption_firmware_upgrade", "Qarvel Pro固件升级",
     "Qarvel Pro upgrade"},
    {Msg::kCaptionErase, "caption_erase", "擦除", "Erase"},
    {Msg::kCaptionBlankCheck, "caption_blank_check", "查空", "Blank check"},
    {Msg::kCaptionAutoOffline, "caption_auto_offline", "自动离线烧录使能",
     "Auto offline programming"},
    {Msg::kCaptionSourceMcu, "caption_source_mcu", "MCU固件", "MCU file"},
    {Msg::kCaptionSourcePair, "caption_source_pair", "BOOT文件  APP文件", "BOOT file  APP file"},
    {Msg::kCaptionModeNormal, "caption_mode_normal", "普通下载", "Normal"},
    {Msg::kCaptionModeIap, "caption_mode_iap", "IAP升级", "IAP"},
    {Msg::kCaptionAutoGroup, "caption_auto_group", "自动烧录", "Automatic programming"},
    {Msg::kCaptionPairBoot, "caption_pair_boot", "boot文件：", "BOOT file:"},
    {Msg::kCaptionPairApp, "caption_pair_app", "APP文件：", "APP file:"},
    {Msg::kCaptionPairLoad, "caption_pair_load", "载入", "Load"},
    {Msg::kCaptionOk, "caption_ok", "确定", "OK"},
    {Msg::kCaptionCancel, "caption_cancel", "取消", "Cancel"},

    {Msg::kCloseQuestion, "close_question", "操作正在进行。现在退出会中断它。\n确定要退出吗？",
     "An operation is running. Quitting now interrupts it.\nQuit anyway?"},
    {Msg::kCloseQuestionUpgrade, "close_question_upgrade",
     "烧录器固件升级正在进行。现在退出会中断升级，可能导致烧录器无法使用。\n确定要退出吗？",
     "The programmer firmware upgrade is running. Quitting now interrupts it and may leave the "
     "programmer unusable.\nQuit anyway?"},
    {Msg::kCloseExit, "close_exit", "退出", "Quit"},
    {Msg::kCloseContinue, "close_continue", "继续操作", "Keep running"},
    {Msg::kStatusAbsent, "status_absent", "烧录器：未连接（命令将等待应答直至超时）",
     "Programmer: not attached (commands will wait for a reply until they time out)"},
    {Msg::kStatusConnecting, "status_connecting", "烧录器：已发现 %1，正在连接…",
     "Programmer: found %1, connecting…"},
    {Msg::kStatusConnected, "status_connected", "烧录器：已连接 %1", "Programmer: connected %1"},
    {Msg::kStatusConnectedSerial, "status_connected_serial", "烧录器：已连接 %1，序列号 %2",
     "Programmer: connected %1, serial %2"},
    {Msg::kStatusSimulated, "status_simulated", "烧录器：虚拟烧录器（模拟）",
     "Programmer: virtual programmer (simulated)"},
    {Msg::kStatusInUse, "status_in_use", "烧录器：%1 正被其他程序使用",
     "Programmer: %1 is in use by another program"},
    {Msg::kStatusNoPermission, "status_no_permission", "烧录器：无权限打开 %1，请安装 udev 规则",
     "Programmer: no permission to open %1; install the udev rule"},
    {Msg::kStatusNoPermissionHelp, "status_no_permission_help",
     "安装 udev 规则后重新插入烧录器：\n"
     "qarvel udev-rules | sudo tee /etc/udev/rules.d/70-qarvel-programmer.rules\n"
     "sudo udevadm control --reload && sudo udevadm trigger",
     "Install the udev rule, then plug the programmer in again:\nqarvel udev-rules | sudo tee "
     "/etc/udev/rules.d/70-qarvel-programmer.rules\nsudo udevadm control --reload && sudo udevadm "
     "trigger"},
    {Msg::kStatusCannotOpen, "status_cannot_open", "烧录器：无法打开 %1（%2）",
     "Programmer: cannot open %1 (%2)"},
    {Msg::kStatusTheProgrammer, "status_the_programmer", "烧录器", "the programmer"},
    {Msg::kStatusNoSuchDevice, "status_no_such_device",
     "烧录器：%1 不存在或不是烧录器（检查 --device）",
     "Programmer: %1 does not exist or is not a programmer (check --device)"},
    {Msg::kChooseAnyFile, "choose_any_file", "打开", "Open"},
    {Msg::kChooseChipFirmware, "choose_chip_firmware", "选择MCU固件文件",
     "Choose the MCU firmware file"},
    {Msg::kChooseBootFile, "choose_boot_file", "选择BOOT文件", "Choose the BOOT file"},
    {Msg::kChooseAppFile, "choose_app_file", "选择APP文件", "Choose the APP file"},
    {Msg::kChooseProgrammerFirmware, "choose_programmer_firmware", "选择烧录器固件升级文件",
     "Choose the programmer firmware file"},
    {Msg::kUpgradeFileLine, "upgrade_file_line", "文件：%1\n固件数据：%2 字节",
     "File: %1\nFirmware data: %2 bytes"},
    {Msg::kDropWhich, "drop_which", "把 %1 作为BOOT文件还是APP文件载入？",
     "Load %1 as the BOOT file or the APP file?"},
    {Msg::kDropBoot, "drop_boot", "BOOT文件", "BOOT file"},
    {Msg::kDropApp, "drop_app", "APP文件", "APP file"},
    {Msg::kDropCancel, "drop_cancel", "取消", "Cancel"},
    {Msg::kDropOneFile, "drop_one_file", "请一次只拖入一个文件。", "Drop one file at a time."},
    {Msg::kSaveLogAs, "save_log_as", "日志另存为…", "Save log as…"},
    {Msg::kSaveLogTitle, "save_log_title", "保存日志", "Save log"},
    {Msg::kSaveLogFilter, "save_log_filter", "文本文件(*.txt)", "Text files (*.txt)"},
    {Msg::kSaveLogFailed, "save_log_failed", "无法写入日志文件 %1：%2",
     "Cannot write the log file %1: %2"},
    {Msg::kMenuCopy, "menu_copy", "复制", "Copy"},
    {Msg::kMenuSelectAll, "menu_select_all", "全选", "Select all"},
    {Msg::kLedgerOverlap, "ledger_overlap",
     "滚码 %1 与已占用的范围重叠（%2）。\n仍要更新离线数据吗？同一滚码会发给两颗芯片。",
     "The rolling codes %1 overlap a range already taken (%2).\nUpdate the offline data "
     "anyway? Two chips would get the same code."},
    {Msg::kLedgerNoEnd, "ledger_no_end", "未设定烧录次数，滚码 %1 没有终点。\n仍要更新离线数据吗？",
     "No programming count is set: the rolling codes %1 have no end.\nUpdate the offline "
     "data anyway?"},
    {Msg::kLedgerZeroStep, "ledger_zero_step",
     "滚码步长为0：每颗芯片得到同一滚码 %1。\n仍要更新离线数据吗？",
     "The rolling-code step is 0: every chip gets the same code %1.\nUpdate the offline data "
     "anyway?"},
    {Msg::kLedgerWraps, "ledger_wraps", "滚码 %1 超过FFFFFFFF后会回到0。\n仍要更新离线数据吗？",
     "The rolling codes %1 go past FFFFFFFF and wrap to 0.\nUpdate the offline data anyway?"},
    {Msg::kLedgerYes, "ledger_yes", "仍要更新", "Update anyway"},
    {Msg::kLedgerNo, "ledger_no", "不更新", "Do not update"},
    {Msg::kLedgerFailed, "ledger_failed", "生产记录库 %1 不可用：%2\n离线数据未更新。",
     "The production ledger %1 cannot be used: %2\nThe offline data was not updated."},
    {Msg::kLedgerRecordFailed, "ledger_record_failed", "生产记录库 %1 未能记录这次离线数据更新：%2",
     "The production ledger %1 could not record this offline data update: %2"},
    {Msg::kLedgerNotInUse, "ledger_not_in_use",
     "滚码需要生产记录库：本窗口以 --no-ledger 启动。\n离线数据未更新。",
     "Rolling codes need the production ledger: this window was started with --no-ledger.\n"
     "The offline data was not updated."},

    {Msg::kTipChipList, "tip_chip_list", "要烧录的MCU型号；命令开始时读取",
     "The MCU model to program; read when a command starts"},
    {Msg::kTipModeNormal, "tip_mode_normal", "普通下载：每块256字节",
     "Normal download: 256-byte blocks"},
    {Msg::kTipModeIap, "tip_mode_iap", "IAP升级：每块64字节；查空、擦除、读校验和、读滚码不可用",
     "IAP download: 64-byte blocks; blank check, erase, read checksum and read rolling code are "
     "not available"},
    {Msg::kTipAutoOffline, "tip_auto_offline", "更新离线数据时一并写入“自动离线烧录”标志",
     "Also write the automatic offline programming flag when updating the offline data"},
    {Msg::kTipCountEnable, "tip_count_enable", "更新离线数据时写入烧录次数上限",
     "Write the programming count limit when updating the offline data"},
    {Msg::kTipCountEdit, "tip_count_edit", "最多烧录次数，10进制，最大9999999",
     "Programming count limit, decimal, at most 9999999"},
    {Msg::kTipRollingEnable, "tip_rolling_enable", "更新离线数据时写入滚码的初值和步长",
     "Write the rolling code start value and step when updating the offline data"},
    {Msg::kTipRollingStart, "tip_rolling_start", "滚码初值，8位16进制数",
     "Rolling code start value, 8 hex digits"},
    {Msg::kTipRollingStep, "tip_rolling_step", "滚码步长，8位16进制数",
     "Rolling code step, 8 hex digits"},
    {Msg::kTipBlankCheck, "tip_blank_check", "检查芯片是否为空片",
     "Check whether the chip is blank"},
    {Msg::kTipErase, "tip_erase", "擦除芯片", "Erase the chip"},
    {Msg::kTipOnlineProgram, "tip_online_program", "把载入的固件发送给烧录器并立即烧录到芯片",
     "Send the loaded image to the programmer and program the chip now"},
    {Msg::kTipOfflineUpdate, "tip_offline_update",
     "把固件、烧录次数和滚码设置存入烧录器，供脱机烧录",
     "Store the image, the count and the rolling code in the programmer for programming without "
     "the PC"},
    {Msg::kTipReadChecksum, "tip_read_checksum", "读取芯片中程序的校验和",
     "Read the checksum of the program in the chip"},
    {Msg::kTipReadRollingCode, "tip_read_rolling_code", "读取芯片中的滚码值",
     "Read the rolling code from the chip"},
    {Msg::kTipExit, "tip_exit", "退出程序", "Quit the program"},
    {Msg::kTipSourceMcu, "tip_source_mcu", "烧录一个MCU固件文件", "Program one MCU firmware file"},
    {Msg::kTipLoadFirmware, "tip_load_firmware",
     "选择并载入MCU固件文件（HEX或BIN）；也可把文件拖到窗口上",
     "Choose and load the MCU firmware file (HEX or BIN); you can also drop a file on the window"},
    {Msg::kTipFirmwarePath, "tip_firmware_path", "已载入的MCU固件文件",
     "The MCU firmware file loaded"},
    {Msg::kTipSourcePair, "tip_source_pair", "烧录由BOOT文件和APP文件合成的固件（仅普通下载）",
     "Program an image composed of a BOOT file and an APP file (normal download only)"},
    {Msg::kTipLoadPair, "tip_load_pair", "选择BOOT文件和APP文件并合成固件；也可把文件拖到此区域",
     "Choose a BOOT file and an APP file and compose the image; you can also drop a file on this "
     "row"},
    {Msg::kTipBootPath, "tip_boot_path", "已载入的BOOT文件", "The BOOT file loaded"},
    {Msg::kTipAppPath, "tip_app_path", "已载入的APP文件", "The APP file loaded"},
    {Msg::kTipFirmwareUpgrade, "tip_firmware_upgrade", "升级烧录器自身的固件（BIN或HEX）",
     "Upgrade the programmer's own firmware (BIN or HEX)"},
    {Msg::kTipInfoWindow, "tip_info_window", "操作记录；右键菜单可复制或另存为文件",
     "The operation log; its context menu can copy it or save it as a file"},
    {Msg::kTipClearWindow, "tip_clear_window", "清空信息窗口和进度",
     "Clear the information window and the progress"},

    // The reason behind "文件出错！！！" for a file over the size limit, as a log line.
    {Msg::kImageFileTooLarge, "image_file_too_large", "文件大小超过%1字节，无法载入！",
     "The file is larger than %1 bytes and cannot be loaded."},
    {Msg::kImageOverCapacity, "image_over_capacity", "镜像大小超过%1字节，无法载入！",
     "The image is larger than %1 bytes and cannot be loaded."},

    // The line dashboard's texts (res/dashboard): the page asks for them by string id.
    {Msg::kDashboardTitle, "dashboard.title", "产线看板", "Line dashboard"},
    {Msg::kDashboardStationLine, "dashboard.station_line", "工位：%1　版本：%2　记录库：%3",
     "Station: %1   Version: %2   Ledger: %3"},
    {Msg::kDashboardLive, "dashboard.live", "实时更新", "Live"},
    {Msg::kDashboardReconnecting, "dashboard.reconnecting", "连接已断开，正在重连……",
     "Connection lost; reconnecting..."},
    {Msg::kDashboardLanguage, "dashboard.language", "语言", "Language"},
    {Msg::kDashboardProgrammers, "dashboard.programmers", "烧录器", "Programmers"},
    {Msg::kDashboardNoProgrammers, "dashboard.no_programmers", "没有可用的烧录器。",
     "No programmers."},
    {Msg::kDashboardColSerial, "dashboard.col_serial", "序列号", "Serial"},
    {Msg::kDashboardColDevice, "dashboard.col_device", "设备", "Device"},
    {Msg::kDashboardColState, "dashboard.col_state", "状态", "State"},
    {Msg::kDashboardColJob, "dashboard.col_job", "任务", "Job"},
    {Msg::kDashboardColProgress, "dashboard.col_progress", "进度", "Progress"},
    {Msg::kDashboardColChips, "dashboard.col_chips", "芯片数", "Chips"},
    {Msg::kDashboardColSucceeded, "dashboard.col_succeeded", "成功数", "Succeeded"},
    {Msg::kDashboardColLastResult, "dashboard.col_last_result", "上次结果", "Last result"},
    {Msg::kDashboardColLastError, "dashboard.col_last_error", "上次错误", "Last error"},
    {Msg::kDashboardStateIdle, "dashboard.state_idle", "空闲", "idle"},
    {Msg::kDashboardStateArmed, "dashboard.state_armed", "待命", "armed"},
    {Msg::kDashboardStateRunning, "dashboard.state_running", "烧录中", "running"},
    {Msg::kDashboardStateStopping, "dashboard.state_stopping", "正在停止", "stopping"},
    {Msg::kDashboardStateGone, "dashboard.state_gone", "已断开", "gone"},
    {Msg::kDashboardAbort, "dashboard.abort", "中止", "Abort"},
    {Msg::kDashboardAborting, "dashboard.aborting", "正在中止%1。", "Aborting %1."},
    {Msg::kDashboardStartJob, "dashboard.start_job", "启动任务", "Start a job"},
    {Msg::kDashboardJob, "dashboard.job", "任务：", "Job:"},
    {Msg::kDashboardNoJobs, "dashboard.no_jobs", "任务文件夹中没有任务。",
     "No jobs in the jobs folder."},
    {Msg::kDashboardJobCannotRun, "dashboard.job_cannot_run", "（不能运行：%1）",
     " (cannot run: %1)"},
    {Msg::kDashboardOn, "dashboard.on", "烧录器：", "Programmers:"},
    {Msg::kDashboardAllProgrammers, "dashboard.all_programmers", "全部", "all"},
    {Msg::kDashboardStart, "dashboard.start", "启动", "Start"},
    {Msg::kDashboardChooseProgrammer, "dashboard.choose_programmer", "请选择至少一个烧录器。",
     "Choose at least one programmer."},
    {Msg::kDashboardStarted, "dashboard.started", "已启动：%1", "Started: %1"},
    {Msg::kDashboardToken, "dashboard.token", "令牌：", "Token:"},
    {Msg::kDashboardTokenNeeded, "dashboard.token_needed",
     "本工位的操作需要令牌（工位文件夹中的serve-token文件）。",
     "This station asks for its token (the serve-token file of the station folder)."},
    {Msg::kDashboardTokenSave, "dashboard.token_save", "使用", "Use"},
    {Msg::kDashboardError, "dashboard.error", "错误：%1", "Error: %1"},
    {Msg::kDashboardUnreachable, "dashboard.unreachable", "无法连接工位服务器。",
     "The station server cannot be reached."},
    {Msg::kDashboardProduction, "dashboard.production", "生产", "Production"},
    {Msg::kDashboardChipsPerHour, "dashboard.chips_per_hour", "每小时芯片数", "Chips per hour"},
    {Msg::kDashboardLastHours, "dashboard.last_hours", "最近%1小时", "last %1 hours"},
    {Msg::kDashboardYield, "dashboard.yield", "良率", "Yield"},
    {Msg::kDashboardByJob, "dashboard.by_job", "任务", "Job"},
    {Msg::kDashboardByLot, "dashboard.by_lot", "批次", "Lot"},
    {Msg::kDashboardByStation, "dashboard.by_station", "工位", "Station"},
    {Msg::kDashboardBySerial, "dashboard.by_serial", "烧录器", "Programmer"},
    {Msg::kDashboardColOperation, "dashboard.col_operation", "操作", "Operation"},
    {Msg::kDashboardColFirstPass, "dashboard.col_first_pass", "一次通过", "First pass"},
    {Msg::kDashboardColPassed, "dashboard.col_passed", "通过", "Passed"},
    {Msg::kDashboardColAttempts, "dashboard.col_attempts", "尝试次数", "Attempts"},
    {Msg::kDashboardColUnknown, "dashboard.col_unknown", "结果未知", "Unknown"},
    {Msg::kDashboardColRefused, "dashboard.col_refused", "被拒绝", "Refused"},
    {Msg::kDashboardColFirstPassYield, "dashboard.col_first_pass_yield", "一次良率",
     "First-pass yield"},
    {Msg::kDashboardColFinalYield, "dashboard.col_final_yield", "最终良率", "Final yield"},
    {Msg::kDashboardNoChips, "dashboard.no_chips", "还没有芯片。", "No chips yet."},
    {Msg::kDashboardCodesLeft, "dashboard.codes_left", "剩余滚码", "Rolling codes left"},
    {Msg::kDashboardColStep, "dashboard.col_step", "步长", "Step"},
    {Msg::kDashboardColCount, "dashboard.col_count", "每片码数", "Codes a chip"},
    {Msg::kDashboardColNextStart, "dashboard.col_next_start", "下一起始值", "Next start"},
    {Msg::kDashboardColRangesLeft, "dashboard.col_ranges_left", "剩余范围", "Ranges left"},
    {Msg::kDashboardColCodesLeft, "dashboard.col_codes_left", "剩余码数", "Codes left"},
    {Msg::kDashboardNoRollingJobs, "dashboard.no_rolling_jobs", "没有使用滚码的任务。",
     "No job with rolling codes."},
    {Msg::kDashboardFailures, "dashboard.failures", "最近失败", "Recent failures"},
    {Msg::kDashboardColTime, "dashboard.col_time", "时间", "Time"},
    {Msg::kDashboardColResult, "dashboard.col_result", "结果", "Result"},
    {Msg::kDashboardColReason, "dashboard.col_reason", "原因", "Reason"},
    {Msg::kDashboardNoFailures, "dashboard.no_failures", "没有失败。", "No failures."},
    {Msg::kDashboardThroughput, "dashboard.throughput", "产量（每10分钟）",
     "Throughput (every 10 minutes)"},
    {Msg::kDashboardLegendAttempts, "dashboard.legend_attempts", "尝试", "attempts"},
    {Msg::kDashboardLegendPassed, "dashboard.legend_passed", "通过", "passed"},
    {Msg::kDashboardUpdated, "dashboard.updated", "更新于%1", "updated %1"},
};

// Compares each row's msg with its index and the number of rows with Msg::kCount. A swapped pair,
// a repeated row or a row missing in the middle fails at the first row that is out of place; a row
// missing at the end passes the loop and fails on the final count. Ids, texts and placeholders are
// not looked at.
constexpr bool InEnumOrder() {
  // Counts the rows passed so far, which is also the enum value the next row must have.
  int i = 0;
  for (const Row& row : kRows) {
    // The comparison uses i before it is raised: the first row must have the value 0, the second
    // 1. After a full pass i is the number of rows.
    if (static_cast<int>(row.msg) != i++) return false;
  }
  // Catches what the loop cannot: with the last message's row missing, every row present is still
  // in place, but i ends one below kCount.
  return i == static_cast<int>(Msg::kCount);
}
// RowOf and CaptionText use a message's value as an index into kRows without looking at the row's
// msg, so one misplaced row would show wrong texts for it and its neighbours. A new message needs
// its enum entry and its row at the same place; otherwise the build stops here.
static_assert(InEnumOrder(), "one row per Msg, in enum order");

// Finds a message's row by using its value as the index, which the check above makes valid. The
// reference points into the constant table, so it can be kept for as long as the program runs.
const Row& RowOf(Msg id) {
  const auto i = static_cast<size_t>(id);
  // A value past the table's end, Msg::kCount included, gives row 0, the text for kBusy. The
  // caller gets a real text and no sign of the error, so a busy message that makes no sense can
  // point to a bad id.
  return kRows[i < std::size(kRows) ? i : 0];
}

template <typename Values>
std::string Fill(std::string_view text, const Values& values) {
  std::string out;
  // Only a first guess that avoids most of the growing: a placeholder takes two bytes and its
  // value may take more, in which case the string grows by itself.
  out.reserve(text.size());
  // Walks bytes, not characters, which works for the Chinese texts too: in UTF-8 each byte of a
  // multi-byte character is 0x80 or above, so none can be mistaken for a percent sign or a digit.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The length test comes before text[i + 1] is read, so a percent sign at the very end is
    // copied and nothing past the view is touched. Only one digit counts: "%10" is %1 followed by
    // a plain 0. "%0", "%%" and a percent sign before a letter are not placeholders and come out
    // unchanged.
    if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      // Turns the digit into an index from 0: '1' gives 0 for the first value, '9' gives 8 for the
      // ninth.
      const auto n = static_cast<size_t>(text[i + 1] - '1');
      // With fewer values than the text asks for, the placeholder stays visible: "Checksum: %1"
      // without values comes out as it is. The percent sign is copied below and the digit on the
      // next pass.
      if (n < values.size()) {
        // Goes through begin() because an initializer_list has no index operator; the cast gives
        // the signed offset that iterators expect. The value goes straight to the output and is
        // not scanned again, so a file named "a%2.hex" keeps its name even when the message has a
        // second value.
        out += *(values.begin() + static_cast<std::ptrdiff_t>(n));
        ++i;
        continue;
      }
    }
    // Reached by ordinary bytes and by a percent sign that starts no usable placeholder.
    out += c;
  }
  return out;
}

}  // namespace

// Gives the language-independent name of a message, for code that must not depend on the wording
// shown. The plain and the Box variant of a message give the same id, so do not use it to tell
// those two apart.
std::string_view MessageId(Msg id) {
  return RowOf(id).id;
}

// Gives the text as it stands in the table: placeholders are not filled in, and a line break at
// the end is part of the text where the row has one. Use TextOf for a message that carries values.
// The view points into the table and needs no copy.
std::string_view CatalogueText(Msg id, Language language) {
  const Row& row = RowOf(id);
  // Any language other than kEnglish gets the documented Chinese text, so a language added to the
  // enum would show Chinese until it has a column of its own and a case here.
  return language == Language::kEnglish ? row.en : row.zh;
}

// Collects the messages whose id starts with prefix, in catalogue order and with one Msg for each
// id. The prefix is compared as plain text and does not stop at word ends: "status_connected"
// finds status_connected and status_connected_serial alike. An unknown prefix gives an empty list,
// and an empty one matches every row.
std::vector<Msg> MessagesWithIdPrefix(std::string_view prefix) {
  std::vector<Msg> out;
  for (const Row& row : kRows) {
    // Case counts, and an id shorter than the prefix does not match. Ending the prefix with its
    // separator, as in "dashboard.", keeps out ids that merely begin with the same letters.
    if (!row.id.starts_with(prefix)) continue;
    // Compares ids, because the Msg values differ in every row and would never show a repeat. For
    // "erase_" the rows are started, ok, failed and the Box form of failed; the last has an id
    // already collected and is left out. The search through the earlier results is repeated for
    // each match, which is cheap for a table of this size.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](Msg earlier) { return RowOf(earlier).id == row.id; });
    // The earlier row wins. In this table the plain variant stands before its Box variant, so the
    // result holds the text without the line break at the end; swapping two such rows would change
    // which one callers get.
    if (!seen) out.push_back(row.msg);
  }
  return out;
}

// Turns a message into the text to show: RowOf picks the row, the language picks the column, and
// the message's values replace the placeholders. A message holds an id and values rather than
// finished text, so the same one can be rendered once in each language. kChecksum with the value
// 1A2B gives "Checksum: 1A2B" in English. The result is a string of its own and does not depend on
// the message afterwards.
std::string TextOf(const Message& message, Language language) {
  return FillPlaceholders(CatalogueText(message.id, language), message.values);
}

// Asks for the current language at each call and not when the message was made, so a message that
// is kept and rendered again later follows a change of language. Text that was rendered before
// stays as it was.
std::string TextOf(const Message& message) {
  return TextOf(message, CurrentLanguage());
}

// Takes the values as a braced list of views, so a call with a few fixed values needs no vector.
// The views must stay valid until the call returns; the result holds its own copy of the bytes.
// How missing, surplus and repeated values are treated is decided in Fill, and is the same for
// both overloads.
std::string FillPlaceholders(std::string_view text,
                             std::initializer_list<std::string_view> values) {
  return Fill(text, values);
}

// The same for values whose number is known only at run time or that are already stored as
// strings. The vector is only read, so it can be used again, for instance to fill the text of the
// other language.
std::string FillPlaceholders(std::string_view text, const std::vector<std::string>& values) {
  return Fill(text, values);
}

// Translates a caption that is known by its Chinese text instead of by a Msg: it looks for the
// caption among the caption rows and returns that row's text in the wanted language. "擦除" gives
// "Erase" in English and comes back unchanged in Chinese. The whole text must match; "BOOT文件
// APP文件" has two spaces, and with one space it would not be found.
std::string CaptionText(std::string_view documented, Language language) {
  // Searches only the rows from kTitleAbout to kCaptionCancel, both included, because other parts
  // of the table reuse the same Chinese words with another English text: "退出" is "Exit" as a
  // caption but "Quit" in the close question. A new caption must have its enum entry and row
  // between these two, or it is not found here. The loop counts with an int since an enum class
  // has no increment.
  for (auto id = static_cast<int>(Msg::kTitleAbout); id <= static_cast<int>(Msg::kCaptionCancel);
       ++id) {
    // Indexes the table directly, which holds because the rows are in enum order and both ends of
    // the range are real messages. The first match wins, so two captions with the same Chinese
    // text would both get the English text of the earlier one.
    if (kRows[id].zh == documented) return std::string(CatalogueText(Msg(id), language));
  }
  // A text that is no known caption comes back as it was passed, so callers can send every label
  // through here, including those that hold a file path or a number. It also means that a missing
  // translation raises no error and shows up as Chinese text in an English window.
  return std::string(documented);
}

// Uses the language in force at the time of the call. To change captions already on the screen,
// call it again with the documented Chinese text; an English caption from an earlier call is no
// key in the table and would come back unchanged.
std::string CaptionText(std::string_view documented) {
  return CaptionText(documented, CurrentLanguage());
}
