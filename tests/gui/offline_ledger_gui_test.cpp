// The dialog's offline update with the production ledger: the range is taken before the
// update, and the record names the programmer by its path and its serial number.
#include "gui_fixture.h"
#include "ledger/ledger.h"
#include "window/offline_ledger.h"

namespace {

std::vector<StoredRecord> RecordsIn(const LedgerLocation& where) {
  std::string error;
  auto ledger = OpenLedger(where, &error);
  std::vector<StoredRecord> out;
  if (ledger) ledger->Records(RecordQuery{}, out);
  return out;
}

TEST_F(GuiTest, AnOfflineUpdateIsRecordedWithTheProgrammersSerialNumber) {
  Open();
  const LedgerLocation where{LedgerLocation::Kind::kSqlite, files_.path() + "/ledger.db"};
  std::string error;
  auto ledger = OpenLedger(where, &error);
  ASSERT_TRUE(ledger) << error;
  dlg_->SetOfflineLedger(std::make_unique<OfflineLedger>(
      std::move(ledger), "ledger.db", Taker{"line-1", "ann", "lot-7"}, [](const Message&) {}));

  Chips()->setCurrentIndex(2);  // TQ3K7001
  PushChoice(files_.Write("abc.hex", ":03000000616263D7\r\n:00000001FF\r\n"));
  Click(rid::kLoadFirmware);
  const std::pair<int, QString> typed[] = {{rid::kCountEdit, "100"},
                                           {rid::kRollingStartEdit, "00001000"},
                                           {rid::kRollingStepEdit, "00000001"}};
  for (const auto& [id, text] : typed) {
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    ASSERT_TRUE(edit->isEnabled()) << id;
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // Ticked after typing: a tick checks the value at once.
  for (int id : {rid::kCountEnable, rid::kRollingEnable})
    if (!Checked(id)) Click(id);
  Click(rid::kOfflineUpdate);
  ASSERT_TRUE(WaitUntil([] { return LogHas("更新离线数据成功！！！\r\n"); }))
      << ShownLog() << (boxes().empty() ? "" : boxes().front()) << asks().size();
  ASSERT_TRUE(WaitUntil([&] { return !RecordsIn(where).empty(); }));

  const std::vector<StoredRecord> records = RecordsIn(where);
  ASSERT_EQ(records.size(), 1u);
  const OperationRecord& r = records[0].record;
  EXPECT_EQ(r.device, "sim");
  EXPECT_EQ(r.serial, "SIM0001");  // as the virtual programmer lists itself
  EXPECT_EQ(r.operation, "offline");
  EXPECT_EQ(r.rollingStart, "00001000");
  EXPECT_EQ(r.offlineCount, "100");
  EXPECT_EQ(r.result, "ok");
  EXPECT_EQ(r.station, "line-1");
  EXPECT_TRUE(asks().empty());
}

}  // namespace
