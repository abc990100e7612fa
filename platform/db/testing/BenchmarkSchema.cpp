/*
 * Builds the benchmark table's seven-field schema, draws random rows and writes them into a
 * dataset's current record. DrawBenchmarkRow produces a TBenchmarkRow, WriteBenchmarkRow stores it
 * through fields looked up once in TBenchmarkFields, and FillBenchmarkRow chains the two. Because
 * the draws run in one fixed order, the same sequence of Random results gives the same name,
 * marital status and salary; the birth date also depends on the current time.
 */
#include "platform/db/testing/BenchmarkSchema.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Random.h"

// Fixed-size types pass size 0; ContactName holds 10 and Address 20, and no field is required.
void AddBenchmarkSchema(TFieldDefs& Defs) {
  Defs.Add(u"CustomerID", ftInteger, 0, false);
  Defs.Add(u"ContactName", ftString, 10, false);
  Defs.Add(u"Birthdate", ftDateTime, 0, false);
  Defs.Add(u"MaritalStatus", ftBoolean, 0, false);
  Defs.Add(u"Salary", ftFloat, 0, false);
  Defs.Add(u"Address", ftWideString, 20, false);
  Defs.Add(u"Comment", ftWideMemo, 0, false);
}

// ---- the row generator's name table ----

const char16_t* const SurnameTable[kSurnameCount] = {
    u"赵", u"钱", u"孙", u"李", u"周", u"吴", u"郑", u"王", u"冯", u"陈", u"褚", u"卫", u"蒋", u"沈", u"韩", u"杨",
    u"朱", u"秦", u"尤", u"许", u"何", u"吕", u"施", u"张", u"孔", u"曹", u"严", u"华", u"金", u"魏", u"陶", u"姜",
    u"戚", u"谢", u"邹", u"喻", u"柏", u"水", u"窦", u"章", u"云", u"苏", u"潘", u"葛", u"奚", u"范", u"彭", u"郎",
    u"鲁", u"韦", u"昌", u"马", u"苗", u"凤", u"花", u"方", u"俞", u"任", u"袁", u"柳", u"酆", u"鲍", u"史", u"唐",
    u"费", u"廉", u"岑", u"薛", u"雷", u"贺", u"倪", u"汤", u"滕", u"殷", u"罗", u"毕", u"郝", u"邬", u"安", u"常",
    u"乐", u"于", u"时", u"傅", u"皮", u"卞", u"齐", u"康", u"伍", u"余", u"元", u"卜", u"顾", u"孟", u"平", u"黄",
    u"和", u"穆", u"萧", u"尹", u"姚", u"邵", u"堪", u"汪", u"祁", u"毛", u"禹", u"狄", u"米", u"贝", u"明", u"臧",
    u"计", u"伏", u"成", u"戴", u"谈", u"宋", u"茅", u"庞", u"熊", u"纪", u"舒", u"屈", u"项", u"祝", u"董", u"粱",
    u"杜", u"阮", u"蓝", u"闵", u"席", u"季", u"麻", u"强", u"贾", u"路", u"娄", u"危", u"江", u"童", u"颜", u"郭",
    u"梅", u"盛", u"林", u"刁", u"钟", u"徐", u"邱", u"骆", u"高", u"夏", u"蔡", u"田", u"樊", u"胡", u"凌", u"霍",
    u"虞", u"万", u"支", u"柯", u"昝", u"管", u"卢", u"莫", u"经", u"房", u"裘", u"缪", u"干", u"解", u"应", u"宗",
    u"丁", u"宣", u"贲", u"邓", u"郁", u"单", u"杭", u"洪", u"包", u"诸", u"左", u"石", u"崔", u"吉", u"钮", u"龚",
    u"程", u"嵇", u"邢", u"滑", u"裴", u"陆", u"荣", u"翁", u"荀", u"羊", u"於", u"惠", u"甄", u"麴", u"家", u"封",
    u"芮", u"羿", u"储", u"靳", u"汲", u"邴", u"糜", u"松", u"井", u"段", u"富", u"巫", u"乌", u"焦", u"巴", u"弓",
    u"牧", u"隗", u"山", u"谷", u"车", u"侯", u"宓", u"蓬", u"全", u"郗", u"班", u"仰", u"秋", u"仲", u"伊", u"宫",
    u"宁", u"仇", u"栾", u"暴", u"甘", u"钭", u"厉", u"戎", u"祖", u"武", u"符", u"刘", u"景", u"詹", u"束", u"龙",
    u"叶", u"幸", u"司", u"韶", u"郜", u"黎", u"蓟", u"薄", u"印", u"宿", u"白", u"怀", u"蒲", u"邰", u"从", u"鄂",
    u"索", u"咸", u"籍", u"赖", u"卓", u"蔺", u"屠", u"蒙", u"池", u"乔", u"阴", u"欎", u"胥", u"能", u"苍", u"双",
    u"闻", u"莘", u"党", u"翟", u"谭", u"贡", u"劳", u"逄", u"姬", u"申", u"扶", u"堵", u"冉", u"宰", u"郦", u"雍",
    u"舄", u"璩", u"桑", u"桂", u"濮", u"牛", u"寿", u"通", u"边", u"扈", u"燕", u"冀", u"郏", u"浦", u"尚", u"农",
    u"温", u"别", u"庄", u"晏", u"柴", u"瞿", u"阎", u"充", u"慕", u"连", u"茹", u"习", u"宦", u"艾", u"鱼", u"容",
    u"向", u"古", u"易", u"慎", u"戈", u"廖", u"庚", u"终", u"暨", u"居", u"衡", u"步", u"都", u"耿", u"满", u"弘",
    u"匡", u"国", u"文", u"寇", u"广", u"禄", u"阙", u"东", u"殴", u"殳", u"沃", u"利", u"蔚", u"越", u"夔", u"隆",
    u"师", u"巩", u"厍", u"聂", u"晁", u"勾", u"敖", u"融", u"冷", u"訾", u"辛", u"阚", u"那", u"简", u"饶", u"空",
    u"曾", u"毋", u"沙", u"乜", u"养", u"鞠", u"须", u"丰", u"巢", u"关", u"蒯", u"相", u"查", u"後", u"荆", u"红",
    u"游", u"竺", u"权", u"逯", u"盖", u"益", u"桓", u"公", u"万俟", u"司马", u"上官", u"欧阳", u"夏侯", u"诸葛", u"闻人", u"东方",
    u"赫连", u"皇甫", u"尉迟", u"公羊", u"澹台", u"公冶", u"宗政", u"濮阳", u"淳于", u"单于", u"太叔", u"申屠", u"公孙", u"仲孙", u"轩辕", u"令狐",
    u"钟离", u"宇文", u"长孙", u"慕容", u"鲜于", u"闾丘", u"司徒", u"司空", u"亓官", u"司寇", u"仉", u"督", u"子车", u"颛孙", u"端木", u"巫马",
    u"公西", u"漆雕", u"乐正", u"壤驷", u"公良", u"拓拔", u"夹谷", u"宰父", u"谷粱", u"晋", u"楚", u"闫", u"法", u"汝", u"鄢", u"涂",
    u"钦", u"段干", u"百里", u"东郭", u"南门", u"呼延", u"归", u"海", u"羊舌", u"微生", u"岳", u"帅", u"缑", u"亢", u"况", u"后",
    u"有", u"琴", u"梁丘", u"左丘", u"东门", u"西门", u"商", u"牟", u"佘", u"佴", u"伯", u"赏", u"南宫", u"墨", u"哈", u"谯",
    u"笪", u"年", u"爱", u"阳", u"佟", u"第五", u"言", u"福",
};

// n is 1 or 2. Each given-name character is 0x4E00 plus 0 to 20901, so it lies within
// U+4E00..U+9FA5. The family name is drawn from all kSurnameCount entries, some of which have two
// characters, so names run from two to four characters.
String RandomContactName() {
  const int n = Random(2) + 1;
  String given;
  for (int i = 0; i < n; ++i) given.push_back(static_cast<char16_t>(0x4E00 + Random(20902)));
  return String(SurnameTable[Random(kSurnameCount)]) + given;
}

TBenchmarkFields::TBenchmarkFields(const TDataSet& DataSet)
    : CustomerID(DataSet.FieldByName(u"CustomerID")),
      ContactName(DataSet.FieldByName(u"ContactName")),
      Birthdate(DataSet.FieldByName(u"Birthdate")),
      MaritalStatus(DataSet.FieldByName(u"MaritalStatus")),
      Salary(DataSet.FieldByName(u"Salary")),
      Address(DataSet.FieldByName(u"Address")),
      Comment(DataSet.FieldByName(u"Comment")) {}

// The draws come in a fixed order (name, birth date, marital status, salary whole part, salary
// fraction), so Fill and Draw consume Random identically.
TBenchmarkRow DrawBenchmarkRow(int CustomerID) {
  TBenchmarkRow row;
  row.CustomerID = CustomerID;
  row.ContactName = RandomContactName();
  const TDateTime now = Now();  // read before the draw
  // Random(30) gives 0 to 29, so the date lies 180 to 528 months (15 to 44 years) before now.
  row.Birthdate = IncMonth(now, -12 * (15 + Random(30)));
  row.MaritalStatus = Random(2) == 1;
  // Two draws in a fixed order: C++ leaves the order of operands unspecified.
  const int whole = 4000 + Random(10000);
  const double fraction = RandomFloat();
  row.Salary = whole + fraction;
  return row;
}

// Consumes the same draws as DrawBenchmarkRow, then stores them.
void FillBenchmarkRow(const TBenchmarkFields& Fields, int CustomerID) {
  WriteBenchmarkRow(Fields, DrawBenchmarkRow(CustomerID));
}

// The five drawn values are set first, because Address and Comment are built from ContactName as
// read back after storing it.
void WriteBenchmarkRow(const TBenchmarkFields& Fields, const TBenchmarkRow& Row) {
  Fields.CustomerID->SetAsInteger(Row.CustomerID);
  Fields.ContactName->SetAsString(Row.ContactName);
  Fields.Birthdate->SetAsDateTime(Row.Birthdate);
  Fields.MaritalStatus->SetAsBoolean(Row.MaritalStatus);
  Fields.Salary->SetAsFloat(Row.Salary);
  // The name as the engine stored it (code page, cut at the field's size), read back twice. The two
  // texts are made in one buffer the thread keeps: a row costs no allocation of its own here.
  thread_local String text;
  // assign overwrites whatever the previous row left in the reused buffer before the name is
  // appended.
  text.assign(u"Address for ");
  text += Fields.ContactName->AsString();
  Fields.Address->SetAsString(text);
  // The name is read back a second time rather than reusing the first read, matching the two reads
  // the benchmark makes.
  text.assign(u"Comment for ");
  text += Fields.ContactName->AsString();
  Fields.Comment->SetAsString(text);
}
