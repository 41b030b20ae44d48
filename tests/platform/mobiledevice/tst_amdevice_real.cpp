// The real-phone back end of our MobileDevice library, as far as it works without a phone: the
// mapping of multiplexer events to notifications, the device records, the notification delivery
// and the conversion between property-list nodes and our CoreFoundation objects.

#include "corefoundation.h"
#include "devicenotifier.h"
#include "plistcf.h"
#include "realdevices.h"

#include <QTest>
#include <QThread>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace {

// The canonical XML of a plist node, as libplist writes it.
QByteArray xmlOf(plist_t node)
{
    // Both start out null and zero, so a failed conversion reaches the next lines as a defined
    // state.
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    // The bytes are copied here, before libplist's buffer is released, so the result outlives it.
    // A null buffer is taken as length 0 and gives an empty array.
    const QByteArray result(xml, xml ? qsizetype(length) : 0);
    plist_to_xml_free(xml);
    return result;
}

// The caller owns the returned tree and releases it with plist_free, which also frees its
// children. Bytes that libplist cannot parse give null.
plist_t parse(const QByteArray &bytes)
{
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    return node;
}

// Puts one XML element into the smallest document that parse can read, so the data rows need to
// hold only the part that differs.
QByteArray wrap(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body
        + "</plist>";
}

// A failed conversion and an empty string both give an empty array, so this proves something only
// when compared with text that is not empty.
QByteArray utf8Of(AMCFTypeRef s)
{
    std::string text;
    if (!cfStringUtf8(s, &text))
        return QByteArray();
    return QByteArray::fromStdString(text);
}

// Reads the four bytes at offset 36 of a device record, so the handle must point at 40 readable
// bytes or more. The memcpy avoids any assumption about alignment or the record's type. The tests
// only ask whether the word is non-zero.
uint32_t liveWordOf(AMDeviceRef device)
{
    uint32_t word = 0;
    std::memcpy(&word, static_cast<const char *>(device) + 36, sizeof word);
    return word;
}

// Collects what a subscription delivers. Its address travels as the subscription's context, so it
// must live until that subscription has ended. The callback runs on another thread than the test,
// which is why the mutex guards both vectors.
struct Heard
{
    std::mutex mutex;
    std::vector<std::pair<AMDeviceRef, uint32_t>> events;
    std::vector<Qt::HANDLE> threads;

    // Static, so that it fits a plain function pointer; the object comes back through the context.
    // Both vectors grow under one lock, so index i in each belongs to the same call.
    static void callback(const AMDeviceNotificationInfo *info, void *context)
    {
        auto *self = static_cast<Heard *>(context);
        std::lock_guard lock(self->mutex);
        self->events.emplace_back(info->device, info->message);
        self->threads.push_back(QThread::currentThreadId());
    }
    // Takes the lock because a delivery may be under way. The tests read the events without it
    // only after drain() has returned and nothing more was posted.
    size_t count()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

} // namespace

// Qt Test runs the slots in the order they are declared, in one process, and the slots share the
// RealDevices and DeviceNotifier singletons. Several checks use absolute counts, such as one
// attached device or two subscribers, so a slot that uses a singleton has to leave it empty.
class TestAmDeviceReal : public QObject
{
    Q_OBJECT

private slots:
    void eventMapping_data();
    void eventMapping();
    void recordsLiveForTheProcessOnePerUdid();
    void notifierReplaysPresentDevicesOnItsOwnThread();
    void notifierStopsAfterUnsubscribe();
    void plistRoundTrip_data();
    void plistRoundTrip();
    void plistValuesBecomeCoreFoundationValues();
    void deepNestingIsRefused();
    void malformedUtf8StaysAString();
    void keyedArchiveUidsSurvive();
    void libraryExportsTheEntryPoints();
};

// Message 1 stands for an arrival and 2 for a departure, and 0 means that nobody is notified. Only
// adding and removing over usbmuxd give a message. The values are streamed as int and uint because
// their types must match the columns.
void TestAmDeviceReal::eventMapping_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("connection");
    QTest::addColumn<uint>("message");
    QTest::newRow("usb-arrival") << int(IDEVICE_DEVICE_ADD) << int(CONNECTION_USBMUXD) << 1u;
    QTest::newRow("usb-departure") << int(IDEVICE_DEVICE_REMOVE) << int(CONNECTION_USBMUXD) << 2u;
    QTest::newRow("usb-paired") << int(IDEVICE_DEVICE_PAIRED) << int(CONNECTION_USBMUXD) << 0u;
    QTest::newRow("network-arrival") << int(IDEVICE_DEVICE_ADD) << int(CONNECTION_NETWORK) << 0u;
    QTest::newRow("network-departure")
        << int(IDEVICE_DEVICE_REMOVE) << int(CONNECTION_NETWORK) << 0u;
    // 77 is none of libimobiledevice's event values; it has to end as 0 instead of being passed
    // on.
    QTest::newRow("unknown-event") << 77 << int(CONNECTION_USBMUXD) << 0u;
}

void TestAmDeviceReal::eventMapping()
{
    QFETCH(int, event);
    QFETCH(int, connection);
    QFETCH(uint, message);
    QCOMPARE(notificationMessageFor(event, connection), message);
}

// Follows one identifier through arrival, departure and a second arrival. The handle has to stay
// the same throughout, while attached() lists only what is present at the moment.
void TestAmDeviceReal::recordsLiveForTheProcessOnePerUdid()
{
    RealDevices &devices = RealDevices::instance();
    const auto arrival
        = devices.applyEvent(IDEVICE_DEVICE_ADD, "00008030-AAAA", CONNECTION_USBMUXD);
    QCOMPARE(arrival.message, 1u);
    QVERIFY(arrival.device);
    QVERIFY(liveWordOf(arrival.device) != 0);
    QVERIFY(devices.stateOf(arrival.device));
    QCOMPARE(devices.attached().size(), size_t(1));

    // A departure hands out the same record as the arrival, and its word at offset 36 stays
    // non-zero. Only the list of attached devices shrinks, so a handle a client kept still points
    // at a readable record.
    const auto departure
        = devices.applyEvent(IDEVICE_DEVICE_REMOVE, "00008030-AAAA", CONNECTION_USBMUXD);
    QCOMPARE(departure.message, 2u);
    QCOMPARE(departure.device, arrival.device);
    QVERIFY(liveWordOf(departure.device) != 0);
    QVERIFY(devices.attached().empty());

    // Coming back reuses the record made first, while another identifier gets its own. That makes
    // two attached devices, the first having been counted only once.
    const auto again = devices.applyEvent(IDEVICE_DEVICE_ADD, "00008030-AAAA", CONNECTION_USBMUXD);
    QCOMPARE(again.device, arrival.device);
    const auto other = devices.applyEvent(IDEVICE_DEVICE_ADD, "00008030-BBBB", CONNECTION_USBMUXD);
    QVERIFY(other.device != arrival.device);
    QVERIFY(liveWordOf(other.device) != 0);
    QCOMPARE(devices.attached().size(), size_t(2));

    // Network sightings and pairing events make no record and no notification.
    const auto network
        = devices.applyEvent(IDEVICE_DEVICE_ADD, "00008030-CCCC", CONNECTION_NETWORK);
    QVERIFY(!network.device);
    QCOMPARE(network.message, 0u);
    QCOMPARE(devices.attached().size(), size_t(2));

    // This object is only an int, so a lookup that read offset 36 of it would run past its end. A
    // foreign pointer has to be answered with null, as does a null one.
    int notARecord = 0;
    QVERIFY(!devices.stateOf(&notARecord));
    QVERIFY(!devices.stateOf(nullptr));

    // The singleton outlives this slot, so the two devices still attached have to go.
    devices.detachAll();
    QVERIFY(devices.attached().empty());
}

// The list given to subscribe holds the devices already present, and the new subscriber hears a
// connection for each before anything posted later. Here that gives a/1 from the list, then b/1
// and a/2 from the two posts: three events in that order. The addresses of two ints serve as
// handles and are only compared.
void TestAmDeviceReal::notifierReplaysPresentDevicesOnItsOwnThread()
{
    DeviceNotifier &notifier = DeviceNotifier::instance();
    int a = 0, b = 0;
    Heard heard;
    void *subscription = notifier.subscribe(&Heard::callback, &heard, { &a });
    notifier.post(&b, kAMDeviceConnected);
    notifier.post(&a, kAMDeviceDisconnected);
    // Delivery happens on another thread, so without waiting here the count could be read before
    // the callbacks have run.
    notifier.drain();
    QCOMPARE(heard.count(), size_t(3));
    QCOMPARE(heard.events[0], std::make_pair(AMDeviceRef(&a), uint32_t(1)));
    QCOMPARE(heard.events[1], std::make_pair(AMDeviceRef(&b), uint32_t(1)));
    QCOMPARE(heard.events[2], std::make_pair(AMDeviceRef(&a), uint32_t(2)));
    for (Qt::HANDLE t : heard.threads)
        QVERIFY(t != QThread::currentThreadId());
    // The subscription holds the address of a local object, so it must end before this function
    // returns.
    QVERIFY(notifier.unsubscribe(subscription));
}

// Two subscribers hear the first post, then only the second one is left for the next. The counts
// end at 1 and 2.
void TestAmDeviceReal::notifierStopsAfterUnsubscribe()
{
    DeviceNotifier &notifier = DeviceNotifier::instance();
    Heard first, second;
    void *s1 = notifier.subscribe(&Heard::callback, &first, {});
    void *s2 = notifier.subscribe(&Heard::callback, &second, {});
    // An absolute count: it holds only if the slots before this one gave up their subscriptions.
    QCOMPARE(notifier.subscriberCount(), size_t(2));
    // A null device is delivered like any other; the notifier passes on the pair it was given.
    notifier.post(nullptr, 3);
    notifier.drain();
    QCOMPARE(first.count(), size_t(1));
    QVERIFY(notifier.unsubscribe(s1));
    // A handle is good for one unsubscribe. The second try reports false and leaves the other
    // subscriber in place.
    QVERIFY(!notifier.unsubscribe(s1));
    notifier.post(nullptr, 1);
    notifier.drain();
    QCOMPARE(first.count(), size_t(1));
    QCOMPARE(second.count(), size_t(2));
    QVERIFY(notifier.unsubscribe(s2));
    QCOMPARE(notifier.subscriberCount(), size_t(0));
}

// Each row is the body of a property list, which plistRoundTrip wraps, converts to CoreFoundation
// and back, and compares as XML.
void TestAmDeviceReal::plistRoundTrip_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("string") << QByteArray("<string>Ann's iPhone</string>");
    // Characters of two, three and four UTF-8 bytes, so each multi-byte length is covered.
    QTest::newRow("unicode") << QByteArray("<string>\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80</string>");
    QTest::newRow("empty-string") << QByteArray("<string></string>");
    QTest::newRow("negative") << QByteArray("<integer>-42</integer>");
    // This is 2 to the power of 40, so a conversion that went through 32 bits would lose it.
    QTest::newRow("beyond-32-bits") << QByteArray("<integer>1099511627776</integer>");
    QTest::newRow("real") << QByteArray("<real>0.5</real>");
    QTest::newRow("true") << QByteArray("<true/>");
    QTest::newRow("false") << QByteArray("<false/>");
    QTest::newRow("data") << QByteArray("<data>AAECAwT/</data>");
    QTest::newRow("date") << QByteArray("<date>2016-03-21T10:20:30Z</date>");
    QTest::newRow("empty-dict") << QByteArray("<dict/>");
    QTest::newRow("empty-array") << QByteArray("<array/>");
    // Mixes value types and nests a dictionary in an array in a dictionary, so the converters have
    // to recurse through both kinds of container.
    QTest::newRow("backup-domain")
        << QByteArray("<dict><key>CloudBackupEnabled</key><true/><key>WillEncrypt</key><false/>"
                      "<key>LastBackup</key><date>2020-01-02T03:04:05Z</date>"
                      "<key>Sizes</key><array><integer>1</integer><integer>-2</integer>"
                      "<dict><key>k</key><data>AQI=</data></dict></array></dict>");
}

void TestAmDeviceReal::plistRoundTrip()
{
    QFETCH(QByteArray, body);
    // Taken before any conversion, so that the last check compares the same state: each
    // CoreFoundation object made in between must be gone again.
    const CFIndex liveBefore = vintelbar_cf_live_objects();
    plist_t original = parse(wrap(body));
    QVERIFY(original);
    AMCFTypeRef value = cfFromPlist(original);
    QVERIFY(value);
    plist_t back = plistFromCf(value);
    QVERIFY(back);
    // Comparing the written XML covers structure, types and values at once, without walking the
    // two trees.
    QCOMPARE(xmlOf(back), xmlOf(original));
    plist_free(back);
    plist_free(original);
    // Only the outermost value is released. The count can return to its start only if the
    // containers held the last references to what is inside them.
    cfRelease(value);
    QCOMPARE(vintelbar_cf_live_objects(), liveBefore);
}

void TestAmDeviceReal::plistValuesBecomeCoreFoundationValues()
{
    plist_t node = parse(wrap("<dict><key>DeviceName</key><string>Ann</string>"
                              "<key>Count</key><integer>-7</integer>"
                              "<key>On</key><true/><key>Blob</key><data>AAEC</data></dict>"));
    AMCFTypeRef dict = cfFromPlist(node);
    // The tree goes before the dictionary is looked at, so the converted values must not point
    // into libplist's memory.
    plist_free(node);
    QCOMPARE(CFGetTypeID(dict), CFDictionaryGetTypeID());
    QCOMPARE(CFDictionaryGetCount(static_cast<CFDictionaryRef>(dict)), CFIndex(4));
    // Looks a value up with a freshly made key, so the match is by content and not by address. The
    // result is borrowed from the dictionary and is valid only until dict is released.
    auto get = [&](const char *key) {
        AMCFTypeRef k = cfStringFromUtf8(key);
        const void *v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), k);
        cfRelease(k);
        return v;
    };
    QCOMPARE(utf8Of(get("DeviceName")), QByteArray("Ann"));
    int64_t count = 0;
    QVERIFY(CFNumberGetValue(static_cast<CFNumberRef>(get("Count")), kCFNumberSInt64Type, &count));
    QCOMPARE(count, int64_t(-7));
    // Compares addresses: a true node has to become the shared kCFBooleanTrue object, not merely
    // something equal to it.
    QCOMPARE(get("On"), static_cast<const void *>(kCFBooleanTrue));
    QCOMPARE(CFDataGetLength(static_cast<CFDataRef>(get("Blob"))), CFIndex(3));
    cfRelease(dict);

    // Scalars and null both ways.
    QVERIFY(!cfFromPlist(nullptr));
    QVERIFY(!plistFromCf(nullptr));
    AMCFTypeRef text = cfStringFromUtf8("com.apple.afc");
    plist_t s = plistFromCf(text);
    QCOMPARE(plist_get_node_type(s), PLIST_STRING);
    QCOMPARE(QByteArray(plist_get_string_ptr(s, nullptr)), QByteArray("com.apple.afc"));
    plist_free(s);
    cfRelease(text);
}

// Builds 201 arrays, one inside the other, on each side. Both converters have to answer null for
// the whole value, not a tree cut off at some depth.
void TestAmDeviceReal::deepNestingIsRefused()
{
    const CFIndex liveBefore = vintelbar_cf_live_objects();
    plist_t deep = plist_new_array();
    plist_t at = deep;
    for (int i = 0; i < 200; ++i) {
        plist_t inner = plist_new_array();
        // The parent takes over the appended node, so freeing the outermost array later frees the
        // whole chain.
        plist_array_append_item(at, inner);
        at = inner;
    }
    QVERIFY(!cfFromPlist(deep));
    plist_free(deep);

    CFMutableArrayRef top = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef cur = top;
    for (int i = 0; i < 200; ++i) {
        CFMutableArrayRef inner = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayAppendValue(cur, inner);
        // The array retained inner when it was appended, so our own reference can go. The pointer
        // stays valid for the next round because its parent holds it.
        CFRelease(inner);
        cur = inner;
    }
    QVERIFY(!plistFromCf(top));
    CFRelease(top);
    // Also covers the refused conversion: what cfFromPlist had built before giving up must have
    // been released.
    QCOMPARE(vintelbar_cf_live_objects(), liveBefore);
}

// The two bytes that cannot occur in UTF-8 each become one U+FFFD, which is ef bf bd in UTF-8, and
// the text around them is kept. The value must be neither null nor cut short.
void TestAmDeviceReal::malformedUtf8StaysAString()
{
    plist_t node = plist_new_string("ok\xff\xfe-end");
    AMCFTypeRef value = cfFromPlist(node);
    plist_free(node);
    QVERIFY(value);
    QCOMPARE(utf8Of(value), QByteArray("ok\xef\xbf\xbd\xef\xbf\xbd-end"));
    cfRelease(value);
}

// A UID node refers to an entry of $objects by index. It must keep a type of its own on the
// CoreFoundation side; as a plain number it would come back as an integer node and the archive
// would lose its references.
void TestAmDeviceReal::keyedArchiveUidsSurvive()
{
    plist_t archive = plist_new_dict();
    plist_t objects = plist_new_array();
    // Parents take over the nodes put into them, so the one plist_free of archive at the end
    // covers them all.
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_array_append_item(objects, plist_new_uid(1));
    plist_dict_set_item(archive, "$objects", objects);
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));

    AMCFTypeRef value = cfFromPlist(archive);
    QVERIFY(value);
    AMCFTypeRef key = cfStringFromUtf8("$objects");
    const void *list = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), key);
    cfRelease(key);
    QCOMPARE(CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), 1)),
        CFTypeID(VintelbarCFKeyedArchiverUIDTypeID));

    plist_t back = plistFromCf(value);
    QVERIFY(back);
    // Borrowed from back, so it is not freed by itself and must be read before back is freed.
    plist_t uid = plist_array_get_item(plist_dict_get_item(back, "$objects"), 1);
    QCOMPARE(plist_get_node_type(uid), PLIST_UID);
    uint64_t n = 0;
    plist_get_uid_val(uid, &n);
    QCOMPARE(n, uint64_t(1));
    plist_free(back);
    plist_free(archive);
    cfRelease(value);
}

void TestAmDeviceReal::libraryExportsTheEntryPoints()
{
    // The built library, with no usbmuxd to reach (the test points libusbmuxd elsewhere).
    void *lib = dlopen(VINTELBAR_TEST_REAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves all functions while loading, so a missing symbol shows here, with
    // dlerror's text, and not at some later call.
    QVERIFY2(lib, dlerror());
    for (const char *name :
        { "AMDeviceNotificationSubscribe", "AMDeviceNotificationUnsubscribe", "AMDeviceConnect",
            "AMDeviceIsPaired", "AMDevicePair", "AMDeviceValidatePairing", "AMDeviceStartSession",
            "AMDeviceStopSession", "AMDeviceDisconnect", "AMDeviceCopyValue", "AMDeviceSetValue",
            "AMDeviceCopyDeviceIdentifier", "AMDeviceStartService" })
        QVERIFY2(dlsym(lib, name), name);
    // Nothing else of ours is exported.
    QVERIFY(!dlsym(lib, "_ZN14DeviceNotifier8instanceEv"));

    // A handle the library did not hand out is refused, never read.
    using DeviceFn = int (*)(AMDeviceRef);
    int bogus[16] = {};
    // Both sides are cast to uint32_t because the function returns int and QCOMPARE wants equal
    // types.
    QCOMPARE(uint32_t(reinterpret_cast<DeviceFn>(dlsym(lib, "AMDeviceConnect"))(bogus)),
        uint32_t(kAMDInvalidArgument));
    using CopyFn = AMCFTypeRef (*)(AMDeviceRef, AMCFTypeRef, AMCFTypeRef);
    QVERIFY(!reinterpret_cast<CopyFn>(dlsym(lib, "AMDeviceCopyValue"))(bogus, nullptr, nullptr));

    // Subscribing works without usbmuxd (nothing arrives), and unsubscribing ends it cleanly.
    using SubscribeFn = int (*)(AMDeviceNotificationCallback, uint32_t, uint32_t, void *, void **);
    using UnsubscribeFn = int (*)(void *);
    auto subscribe = reinterpret_cast<SubscribeFn>(dlsym(lib, "AMDeviceNotificationSubscribe"));
    auto unsubscribe
        = reinterpret_cast<UnsubscribeFn>(dlsym(lib, "AMDeviceNotificationUnsubscribe"));
    Heard heard;
    void *handle = nullptr;
    QCOMPARE(subscribe(&Heard::callback, 0, 0, &heard, &handle), 0);
    QVERIFY(handle);
    // Gives a stray notification 200 ms to arrive before the count is checked.
    QTest::qWait(200);
    QCOMPARE(heard.count(), size_t(0));
    QCOMPARE(unsubscribe(handle), 0);
    // The handle is used up by the first call, so the second one is refused with an error code.
    QCOMPARE(uint32_t(unsubscribe(handle)), uint32_t(kAMDInvalidArgument));
    QCOMPARE(uint32_t(subscribe(nullptr, 0, 0, nullptr, nullptr)), uint32_t(kAMDInvalidArgument));
}

QTEST_GUILESS_MAIN(TestAmDeviceReal)
#include "tst_amdevice_real.moc"
