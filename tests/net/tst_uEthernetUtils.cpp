// Host network: dotted IPv4 text, masks, broadcast, and the adapter table over a made-up
// platform table. Nothing here sends anything.
#include "uEthernetUtils.h"

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Names each instance of a parameterized suite after its case's name field, so a failure reads
// like Net/IPText.Validity/Shortest; gtest allows only letters, digits and underscores there,
// which is why one case is called HostNameOn127_0_1_1.
auto CaseName = [](const auto& info) { return std::string(info.param.name); };

// ---- IPv4 text ----

struct IPTextCase {
    const char* name;
    const char* text;
    bool valid;
};

class IPText : public testing::TestWithParam<IPTextCase> {};

TEST_P(IPText, Validity)
{
    // The text is streamed after the check so a failing case shows its input.
    EXPECT_EQ(IsValidIPText(QString::fromLatin1(GetParam().text)), GetParam().valid) << GetParam().text;
}

// Taken together the cases require exactly four dot-separated groups of one to three decimal
// digits, each at most 255, with leading zeros allowed and nothing before or after: no blanks,
// signs, letters or empty groups.
INSTANTIATE_TEST_SUITE_P(
    Net, IPText,
    testing::Values(IPTextCase{"Shortest", "1.2.3.4", true}, IPTextCase{"Longest", "255.255.255.255", true},
                    IPTextCase{"LeadingZeros", "010.001.000.255", true}, IPTextCase{"TooFewGroups", "1.2.3", false},
                    IPTextCase{"TrailingDotShort", "1.2.3.", false}, IPTextCase{"TrailingDot", "1.2.3.4.", false},
                    IPTextCase{"LeadingDot", ".1.2.3.4", false}, IPTextCase{"EmptyGroup", "1..2.3", false},
                    IPTextCase{"FiveGroups", "1.2.3.4.5", false}, IPTextCase{"LeadingBlank", " 1.2.3.4", false},
                    IPTextCase{"TrailingBlank", "1.2.3.4 ", false}, IPTextCase{"Sign", "1.2.3.-4", false},
                    IPTextCase{"FourDigits", "1.2.3.1234", false}, IPTextCase{"GroupAbove255", "256.1.1.1", false},
                    IPTextCase{"TooLong", "0001.2.3.4444", false}, IPTextCase{"Letters", "1.2.3.a", false},
                    IPTextCase{"Empty", "", false}),
    CaseName);

TEST(NetIPText, ConvertsToNumbers)
{
    // The first group lands in the top byte: 192, 168, 1 and 10 are C0, A8, 01 and 0A in hex,
    // giving 0xC0A8010A.
    EXPECT_EQ(StrToIP(QStringLiteral("192.168.1.10")), 0xC0A8010Au);
    EXPECT_EQ(StrToIP(QStringLiteral("001.002.003.004")), StrToIP(QStringLiteral("1.2.3.4")));
    EXPECT_EQ(StrToIP(QStringLiteral("255.255.255.255")), 0xFFFFFFFFu);
    EXPECT_EQ(StrToIP(QStringLiteral("0.0.0.0")), 0u);
    EXPECT_EQ(StrToIP(QStringLiteral("no address")), 0u);
    // StrToIPDef returns its second argument instead of 0 when the text is invalid, and the parsed
    // address otherwise.
    EXPECT_EQ(StrToIPDef(QStringLiteral("no address"), 7), 7u);
    EXPECT_EQ(StrToIPDef(QStringLiteral("10.0.0.1"), 7), 0x0A000001u);
}

TEST(NetIPText, NumbersToText)
{
    // The reverse of StrToIP: top byte first, in plain decimal.
    EXPECT_EQ(IPToStr(0xC0A8010A), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(IPToStr(0), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(IPToStr(0xFFFFFFFF), QStringLiteral("255.255.255.255"));
    // A round trip drops leading zeros, and 010 stays ten rather than being read as octal.
    EXPECT_EQ(IPToStr(StrToIP(QStringLiteral("010.001.000.255"))), QStringLiteral("10.1.0.255"));
}

TEST(NetSubnetMask, AcceptsPrefixes8To32Only)
{
    for (int prefix = 0; prefix <= 32; ++prefix) {
        // Prefix 0 is built separately because shifting a 32-bit value by 32 is undefined in C++;
        // for prefix 24 the shift is 8, giving 0xFFFFFF00, which is 255.255.255.0.
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
        // Contiguous masks from /8 to /32 pass, while /0 to /7 fail even though they are
        // contiguous.
        EXPECT_EQ(IsValidSubnetMask(mask), prefix >= 8) << "prefix " << prefix;
    }
    for (const char* holey : {"255.0.255.0", "255.255.255.1", "255.255.0.255", "254.255.255.255"})
        EXPECT_FALSE(IsValidSubnetMask(StrToIP(QString::fromLatin1(holey)))) << holey;
}

struct BroadcastCase {
    const char* name;
    const char* ip;
    const char* mask;
    const char* broadcast;
};

class Broadcast : public testing::TestWithParam<BroadcastCase> {};

TEST_P(Broadcast, Text)
{
    const BroadcastCase& c = GetParam();
    EXPECT_EQ(GetBroadcastText(QString::fromLatin1(c.ip), QString::fromLatin1(c.mask)),
              QString::fromLatin1(c.broadcast));
}

INSTANTIATE_TEST_SUITE_P(Net, Broadcast,
                         testing::Values(BroadcastCase{"Class24", "192.168.1.10", "255.255.255.0", "192.168.1.255"},
                                         BroadcastCase{"Prefix30", "172.16.3.9", "255.255.255.252", "172.16.3.11"},
                                         BroadcastCase{"Loopback", "127.0.0.1", "255.0.0.0", "127.255.255.255"},
                                         BroadcastCase{"EmptyMask", "192.168.1.10", "", "255.255.255.255"},
                                         BroadcastCase{"InvalidIP", "x", "255.255.255.0", "0.0.0.255"},
                                         BroadcastCase{"NoAddress", "0.0.0.0", "0.0.0.0", "255.255.255.255"}),
                         CaseName);

// Where a unit may be named behind an adapter; the text is the start of the fault, empty: none.
struct UnitAddressCase {
    const char* name;
    const char* unit;
    const char* ip;
    const char* mask;
    const char* fault;
};

class UnitAddress : public testing::TestWithParam<UnitAddressCase> {};

TEST_P(UnitAddress, Fault)
{
    const UnitAddressCase& c = GetParam();
    // An empty result means the unit is reachable through that adapter; anything else is a message
    // giving the reason.
    const QString fault = UnitAddressFault(QString::fromLatin1(c.unit), QString::fromLatin1(c.ip),
                                           QString::fromLatin1(c.mask));
    // Only the start of the message is compared, so the message may continue past the checked
    // words; the whole message is printed on failure.
    if (*c.fault == '\0')
        EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
    else
        EXPECT_TRUE(fault.startsWith(QLatin1String(c.fault))) << fault.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Net, UnitAddress,
    testing::Values(
        UnitAddressCase{"LoopbackUnit", "127.0.0.2", "127.0.0.1", "255.0.0.0", ""},
        UnitAddressCase{"LastHost", "192.168.1.254", "192.168.1.10", "255.255.255.0", ""},
        UnitAddressCase{"DocumentationAddressBehindLoopback", "192.0.2.1", "127.0.0.1", "255.0.0.0",
                        "not in 127.0.0.0/8, the adapter's network"},
        UnitAddressCase{"NextSegment", "192.168.2.1", "192.168.1.10", "255.255.255.0", "not in 192.168.1.0/24"},
        UnitAddressCase{"LimitedBroadcast", "255.255.255.255", "127.0.0.1", "255.0.0.0", "the limited broadcast"},
        UnitAddressCase{"NetworkBroadcast", "127.255.255.255", "127.0.0.1", "255.0.0.0",
                        "the broadcast address of 127.0.0.0/8"},
        UnitAddressCase{"NetworkItself", "192.168.1.0", "192.168.1.10", "255.255.255.0",
                        "the address of the network 192.168.1.0/24"},
        // A point-to-point /31 has two hosts and no broadcast.
        UnitAddressCase{"OtherEndOfA31", "10.0.0.1", "10.0.0.0", "255.255.255.254", ""},
        UnitAddressCase{"AdapterWithoutAddress", "127.0.0.2", "0.0.0.0", "0.0.0.0", "the adapter has no IPv4 network"}),
    CaseName);

// ---- the platform's routing table ----

TEST(NetRouteTable, FirstDefaultGatewayPerAdapter)
{
    const QByteArray table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   \n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0   \n"   // on-link route
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0   \n"   // default via 192.0.2.1
        "eth0\t00000000\t020200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"    // second default: ignored
        "eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"      // default without gateway
        "wlan0\t0000000A\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"     // gateway, not default
        "eth2\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "broken line\n";
    const QHash<QString, QString> gateways = DefaultGatewaysFromRouteTable(table);
    // Only eth0 and eth2 count: eth1's default route has no gateway, wlan0's route has a nonzero
    // destination, and the header and the broken line yield nothing.
    EXPECT_EQ(gateways.size(), 2);
    // eth0's second default route, with metric 100, does not replace the first.
    EXPECT_EQ(gateways.value(QStringLiteral("eth0")), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(gateways.value(QStringLiteral("eth2")), QStringLiteral("192.168.1.1"));
}

// The real table of this host: the loopback adapter, with which the tests bind their links.
TEST(NetPlatformTable, ListsTheLoopbackAdapter)
{
    const QList<TPlatformAdapter> table = ReadAdapterTable();
    const auto lo = std::find_if(table.begin(), table.end(),
                                 [](const TPlatformAdapter& a) { return a.AdapterName == QLatin1String("lo"); });
    // ASSERT rather than EXPECT, so lo is never dereferenced when it equals end.
    ASSERT_NE(lo, table.end());
    EXPECT_EQ(lo->IPAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(lo->SubnetMask, QStringLiteral("255.0.0.0"));
}

// ---- adapters over a made-up table ----

const QByteArray RouteTableHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT   \n";

// Replaces the three platform readers with closures that return the fixture's members at each
// call, so a test may change table, localIP or routes after SetUp and the call under test sees the
// change.
class MadeUpAdapters : public testing::Test {
protected:
    void SetUp() override
    {
        SetAdapterTableReader([this] { return table; });
        SetLocalIPResolver([this] { return localIP; });
        SetRouteTableReader([this] { return routes; });
    }
    void TearDown() override
    {
        // The closures capture this, which dangles once the fixture is destroyed, so they are
        // cleared before any later test reads the platform.
        SetAdapterTableReader({});
        SetLocalIPResolver({});
        SetRouteTableReader({});
    }

    // Equals eth-A's address, so by default DetectLocal finds eth-A through the host address.
    QString localIP = QStringLiteral("192.168.1.10");
    QByteArray routes = RouteTableHeader;   // no routes
    // Fields in order are AdapterName, Description, IPAddress, SubnetMask and Gateway. The
    // unplugged row has no address, and {eth-B} appears twice so that first-match and last-match
    // lookups give different rows.
    QList<TPlatformAdapter> table = {
        {"{eth-A}", "Ethernet Adapter", "192.168.1.10", "255.255.255.0", "192.168.1.1"},
        {"{unplugged}", "Unplugged Adapter", "0.0.0.0", "0.0.0.0", ""},
        {"lo", "Loopback", "127.0.0.1", "255.0.0.0", ""},
        {"{eth-B}", "Second Ethernet", "10.0.0.5", "255.0.0.0", "10.0.0.1"},
        {"{eth-B}", "Same name again", "10.9.9.9", "255.255.0.0", "10.9.0.1"},
    };
};

TEST_F(MadeUpAdapters, RefreshListsEveryAdapterInOrder)
{
    TEthernetAdapterInfoList list;
    // Added before Refresh, which must discard it: afterwards the count equals the table's five
    // rows.
    list.Add(QStringLiteral("stale"), QStringLiteral("gone"), QStringLiteral("1.1.1.1"), QStringLiteral("255.0.0.0"));
    list.Refresh();
    ASSERT_EQ(list.Count(), table.size());
    // Each text is the Description followed by the address in parentheses, in table order, with
    // duplicates kept.
    EXPECT_EQ(list.ItemTexts(),
              QStringList({"Ethernet Adapter (192.168.1.10)", "Unplugged Adapter (0.0.0.0)", "Loopback (127.0.0.1)",
                           "Second Ethernet (10.0.0.5)", "Same name again (10.9.9.9)"}));
    const TEthernetAdapterInfo* unplugged = list.Items(1);
    ASSERT_NE(unplugged, nullptr);
    EXPECT_EQ(unplugged->Broadcast, QStringLiteral("255.255.255.255"));
    const TEthernetAdapterInfo* first = list.Items(0);
    EXPECT_EQ(first->Broadcast, QStringLiteral("192.168.1.255"));
    EXPECT_TRUE(first->Gateway.isEmpty());
}

TEST_F(MadeUpAdapters, ItemsOutsideTheListAreNone)
{
    TEthernetAdapterInfoList list;
    list.Refresh();
    EXPECT_EQ(list.Items(-1), nullptr);
    EXPECT_EQ(list.Items(list.Count()), nullptr);
    EXPECT_NE(list.Items(list.Count() - 1), nullptr);
}

TEST_F(MadeUpAdapters, FindsByExactName)
{
    TEthernetAdapterInfoList list;
    list.Refresh();
    // IndexOfName is exact and case-sensitive, and of the two {eth-B} rows it returns the first,
    // index 3.
    EXPECT_EQ(list.IndexOfName(QStringLiteral("{eth-B}")), 3);   // the first of two
    EXPECT_EQ(list.IndexOfName(QStringLiteral("{ETH-B}")), -1);
    // FindByName returns the same pointer that Items gives for that index.
    EXPECT_EQ(list.FindByName(QStringLiteral("lo")), list.Items(2));
    EXPECT_EQ(list.FindByName(QStringLiteral("nothing")), nullptr);
    // An info holding only the name is found, so IndexOf matches without comparing description,
    // address or mask.
    EXPECT_EQ(list.IndexOf(TEthernetAdapterInfo(QStringLiteral("lo"), {}, {}, {})), 2);
}

TEST_F(MadeUpAdapters, EmptyTableGivesEmptyList)
{
    table.clear();
    TEthernetAdapterInfoList list;
    list.Refresh();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Items(0), nullptr);
    EXPECT_EQ(list.IndexOfName(QStringLiteral("lo")), -1);
    EXPECT_TRUE(list.ItemTexts().isEmpty());
}

TEST_F(MadeUpAdapters, FindAdapterLastMatchWins)
{
    // The member to compare is chosen through a pointer to member; of the two {eth-B} rows the
    // later one wins.
    std::optional<TPlatformAdapter> found = FindAdapter(&TPlatformAdapter::AdapterName, QStringLiteral("{eth-B}"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->IPAddress, QStringLiteral("10.9.9.9"));
    EXPECT_EQ(found->Gateway, QStringLiteral("10.9.0.1"));

    // Appended after SetUp and still seen, because the reader returns the live table; it shares
    // eth-A's address and comes later, so it wins the address search.
    table.append({"{eth-C}", "Duplicate address", "192.168.1.10", "255.255.0.0", ""});
    found = FindAdapter(&TPlatformAdapter::IPAddress, QStringLiteral("192.168.1.10"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->AdapterName, QStringLiteral("{eth-C}"));
    EXPECT_EQ(found->SubnetMask, QStringLiteral("255.255.0.0"));
    EXPECT_TRUE(found->Gateway.isEmpty());

    EXPECT_FALSE(FindAdapter(&TPlatformAdapter::IPAddress, QStringLiteral("192.168.1.1")));
}

TEST_F(MadeUpAdapters, DetectLocalFillsFromTheHostAddress)
{
    TEthernetAdapterInfo adapter;
    ASSERT_TRUE(adapter.DetectLocal());
    EXPECT_EQ(adapter.AdapterName, QStringLiteral("{eth-A}"));
    EXPECT_EQ(adapter.IPAddress, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(adapter.SubnetMask, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(adapter.Broadcast, QStringLiteral("192.168.1.255"));
    EXPECT_EQ(adapter.Gateway, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(adapter.Description, QStringLiteral("Ethernet Adapter"));
}

TEST_F(MadeUpAdapters, DetectLocalFailureLeavesAnEmptyObject)
{
    // eth-A's mask is made unreadable, so the row is refused even when the host address matches
    // it.
    table[0].SubnetMask = QStringLiteral("mask?");
    table.removeAt(2);   // no loopback adapter and no default route: nothing to fall back to
    for (const QString& hostAddress : {QString(), QStringLiteral("172.16.0.1"), QStringLiteral("192.168.1.10")}) {
        localIP = hostAddress;
        // Filled in beforehand so the check below shows that a failure clears earlier contents
        // rather than leaving them.
        TEthernetAdapterInfo adapter(QStringLiteral("lo"), QStringLiteral("Loopback"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("255.0.0.0"));
        EXPECT_FALSE(adapter.DetectLocal()) << hostAddress.toStdString();
        EXPECT_TRUE(adapter.AdapterName.isEmpty() && adapter.IPAddress.isEmpty() && adapter.Broadcast.isEmpty() &&
                    adapter.Description.isEmpty());
    }
}

// One line of the kernel's routing table, in its own format.
struct TRouteLine {
    const char* Adapter;
    const char* Destination;
    // Destination and Mask use the kernel's hex text, lowest byte first; Flags is written in hex
    // and Metric in decimal by the line builder below.
    const char* Mask;
    unsigned Flags;
    int Metric;
};

struct TLocalAdapterCase {
    const char* name;
    const char* hostIP;   // what the host name resolves to
    std::vector<TRouteLine> routes;
    const char* adapter;   // the adapter DetectLocal takes
    const char* ip;
};

// Each case runs on the made-up adapter table with its own routes and host address.
class LocalAdapter : public MadeUpAdapters, public testing::WithParamInterface<TLocalAdapterCase> {};

TEST_P(LocalAdapter, HostAddressThenDefaultRouteThenLoopback)
{
    const TLocalAdapterCase& c = GetParam();
    localIP = QString::fromLatin1(c.hostIP);
    for (const TRouteLine& r : c.routes) {
        // Every line carries the same nonzero gateway column, so cases differ only in adapter,
        // destination, mask, flags and metric.
        routes += QByteArray(r.Adapter) + '\t' + r.Destination + "\t0100A8C0\t" + QByteArray::number(r.Flags, 16) +
                  "\t0\t0\t" + QByteArray::number(r.Metric) + '\t' + r.Mask + "\t0\t0\t0\n";
    }
    TEthernetAdapterInfo adapter;
    ASSERT_TRUE(adapter.DetectLocal());
    EXPECT_EQ(adapter.AdapterName, QString::fromLatin1(c.adapter));
    EXPECT_EQ(adapter.IPAddress, QString::fromLatin1(c.ip));
    // Whatever adapter is chosen, Broadcast must agree with the address and mask taken.
    EXPECT_EQ(adapter.Broadcast, GetBroadcastText(adapter.IPAddress, adapter.SubnetMask));
}

// A route to 0.0.0.0/0 through the adapter; flags 3: up, through a gateway.
TRouteLine Default(const char* adapter, int metric = 100, unsigned flags = 3)
{
    return {adapter, "00000000", "00000000", flags, metric};
}

// Its mask is nonzero, so it is never taken as a default route.
const TRouteLine OnLinkA{"{eth-A}", "0001A8C0", "00FFFFFF", 1, 100};
// The destination is zero but the mask is not, so it must not count as a default route.
const TRouteLine FirstHalfViaB{"{eth-B}", "00000000", "00000080", 3, 0};   // 0.0.0.0/1, as VPNs add

INSTANTIATE_TEST_SUITE_P(
    Net, LocalAdapter,
    testing::Values(
        TLocalAdapterCase{"HostAddressBeforeDefaultRoute", "10.0.0.5", {Default("{eth-A}")}, "{eth-B}", "10.0.0.5"},
        TLocalAdapterCase{"HostNameOn127_0_1_1", "127.0.1.1", {OnLinkA, Default("{eth-A}")}, "{eth-A}", "192.168.1.10"},
        TLocalAdapterCase{"HostNameUnresolved", "", {Default("{eth-B}")}, "{eth-B}", "10.0.0.5"},
        TLocalAdapterCase{
            "LowestMetric", "127.0.1.1", {Default("{eth-B}", 600), Default("{eth-A}")}, "{eth-A}", "192.168.1.10"},
        TLocalAdapterCase{
            "FirstOfEqualMetrics", "127.0.1.1", {Default("{eth-B}"), Default("{eth-A}")}, "{eth-B}", "10.0.0.5"},
        TLocalAdapterCase{"DefaultRouteWithoutGateway", "127.0.1.1", {Default("{eth-B}", 0, 1)}, "{eth-B}", "10.0.0.5"},
        TLocalAdapterCase{"FirstHalfOfTheAddressesIsNoDefault", "127.0.1.1", {FirstHalfViaB}, "lo", "127.0.0.1"},
        TLocalAdapterCase{"RouteNotUp", "127.0.1.1", {Default("{eth-B}", 100, 2)}, "lo", "127.0.0.1"},
        TLocalAdapterCase{"NoDefaultRoute", "127.0.1.1", {OnLinkA}, "lo", "127.0.0.1"},
        TLocalAdapterCase{"NoRoutes", "127.0.1.1", {}, "lo", "127.0.0.1"},
        TLocalAdapterCase{
            "DefaultRouteOnAdapterWithoutAddress", "127.0.1.1", {Default("{unplugged}")}, "lo", "127.0.0.1"},
        TLocalAdapterCase{"DefaultRouteOnUnknownAdapter", "127.0.1.1", {Default("ppp0")}, "lo", "127.0.0.1"}),
    CaseName);

TEST_F(MadeUpAdapters, LoadByName)
{
    // The four-argument constructor already derives Broadcast from the address and mask.
    TEthernetAdapterInfo adapter(QStringLiteral("lo"), QStringLiteral("Loopback"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("255.0.0.0"));
    // A name not in the table returns false and leaves every field as it was.
    EXPECT_FALSE(adapter.LoadByName(QStringLiteral("nothing")));
    EXPECT_EQ(adapter.AdapterName, QStringLiteral("lo"));
    EXPECT_EQ(adapter.Broadcast, QStringLiteral("127.255.255.255"));

    // A known name replaces all fields from that row, Gateway included.
    ASSERT_TRUE(adapter.LoadByName(QStringLiteral("{eth-A}")));
    EXPECT_EQ(adapter.AdapterName, QStringLiteral("{eth-A}"));
    EXPECT_EQ(adapter.IPAddress, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(adapter.Broadcast, QStringLiteral("192.168.1.255"));
    EXPECT_EQ(adapter.Gateway, QStringLiteral("192.168.1.1"));
}

}   // namespace
