#include "TestEnvironment.h"

#include "PackTool.h"
#include "ProcessHelpers.h"
#include "support/LoopbackHttpServer.h"

#include "Ed25519.h"
#include "TDocumentAuthenticator.h"
#include "TDownloadPool.h"
#include "TLauncherConfigurationHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>

using namespace testsupport;
using zarvo::launcher::TDocumentAuthenticator;
using zarvo::launcher::TLauncherConfigurationHandler;
using zarvo::launcher::TLauncherFilesystemHelper;

namespace {

// A client that writes its arguments into the file named by TORVANE_TEST_RECORD.
const QByteArray kRecordingClient = "#!/bin/sh\n"
                                    "for a in \"$@\"; do echo \"ARG:$a\"; done > \"$TORVANE_TEST_RECORD\"\n";

struct TToolRun {
    int m_ExitCode = -1;
    QByteArray m_Output;
    QByteArray m_Errors;
};

TToolRun runPackTool(const QStringList& Arguments)
{
    QProcess Tool;
    Tool.start(packToolBinary(), Arguments);
    TToolRun Run;
    if (Tool.waitForFinished(120000) && Tool.exitStatus() == QProcess::NormalExit) {
        Run.m_ExitCode = Tool.exitCode();
    }
    Run.m_Output = Tool.readAllStandardOutput();
    Run.m_Errors = Tool.readAllStandardError();
    return Run;
}

void writeFile(const QString& Path, const QByteArray& Data)
{
    QFile File(Path);
    QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(File.write(Data), qint64(Data.size()));
}

QByteArray changedJson(const QByteArray& Document, const std::function<void(QJsonObject&)>& Change)
{
    QJsonObject Root = QJsonDocument::fromJson(Document).object();
    Change(Root);
    return QJsonDocument(Root).toJson(QJsonDocument::Indented);
}

// Every file below Root with its content: what "nothing on disk changed" compares.
QMap<QString, QByteArray> snapshot(const QString& Root)
{
    QMap<QString, QByteArray> Files;
    for (const QString& Relative : treeFiles(Root)) {
        Files.insert(Relative, readTreeFile(Root + QLatin1Char('/') + Relative));
    }
    return Files;
}

} // namespace

// Publisher keys and detached signatures: the packaging tool signs, the launcher accepts a
// document only when a configured key verifies it.
class TestSignedDocuments : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keygenGuardsThePrivateKey();
    void verification_data();
    void verification();
    void unsignedRunDropsStaleSignature();
    void handlerTakesOnlySignedDocuments();
    void launcherInstallsSignedAndRefusesTampered();
    void tamperedLauncherPackageStartsNoSelfUpdate();

private:
    QByteArray settings(const QByteArray& Keys) const;
    QByteArray served(const QString& Relative) const { return readTreeFile(m_Served + QLatin1Char('/') + Relative); }

    QTemporaryDir m_Work;
    QString m_Served;
    QString m_KeyA;
    QString m_KeyB;
    QByteArray m_PublicA;
    QByteArray m_PublicB;
    TLoopbackHttpServer m_Server;
};

void TestSignedDocuments::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvern GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Torvane Online"));
    QStandardPaths::setTestModeEnabled(true);

    m_KeyA = m_Work.filePath(QStringLiteral("a.key"));
    m_KeyB = m_Work.filePath(QStringLiteral("b.key"));
    for (const auto& [Path, pPublic] : {std::pair {m_KeyA, &m_PublicA}, std::pair {m_KeyB, &m_PublicB}}) {
        const TToolRun Run = runPackTool({QStringLiteral("keygen"), Path});
        QVERIFY2(Run.m_ExitCode == 0, Run.m_Errors.constData());
        *pPublic = Run.m_Output.trimmed();
    }
    QVERIFY(m_PublicA != m_PublicB);

    m_Served = m_Work.filePath(QStringLiteral("served"));
    QDir().mkpath(m_Served);
    m_Server.serveDirectory(m_Served);
    const QString Tree = m_Work.filePath(QStringLiteral("game"));
    const QString Assets = m_Work.filePath(QStringLiteral("assets"));
    writeTreeFile(Tree, QStringLiteral("bin/client.sh"), kRecordingClient, true);
    writeTreeFile(Tree, QStringLiteral("data/world.pak"), randomBytes(300000, 3));
    writeTreeFile(Assets, QStringLiteral("textures/sky.bin"), randomBytes(5000, 4));
    QVERIFY(packTree(Tree, m_Served + QStringLiteral("/game"),
                     {QStringLiteral("--version"), QStringLiteral("5"), QStringLiteral("--executable"), QStringLiteral("bin/client.sh"),
                      QStringLiteral("--assets"), Assets, m_Served + QStringLiteral("/game"), QStringLiteral("--assets-version"),
                      QStringLiteral("2"), QStringLiteral("--codec"), QStringLiteral("deflate"), QStringLiteral("--sign"), m_KeyA}));
    const TToolRun Config = runPackTool(
        {QStringLiteral("config"), m_Served + QStringLiteral("/launcher/wexmetadata.json"), QStringLiteral("--package"),
         QStringLiteral("Torvane"), QStringLiteral("torvane"), QStringLiteral("../game/package.json"), QStringLiteral("--assets-url"),
         QStringLiteral("../game/assets.json"), QStringLiteral("--install-automatically"), QStringLiteral("--sign"), m_KeyA});
    QVERIFY2(Config.m_ExitCode == 0, Config.m_Errors.constData());
    for (const char* Document : {"game/package.json", "game/assets.json", "launcher/wexmetadata.json"}) {
        QVERIFY2(QFile::exists(m_Served + QLatin1Char('/') + QLatin1String(Document) + QStringLiteral(".sig")), Document);
    }
}

void TestSignedDocuments::keygenGuardsThePrivateKey()
{
    // readable by its owner only
    QCOMPARE(
        int(QFile::permissions(m_KeyA) &
            (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOwner)),
        0);
    QVERIFY(QFile::permissions(m_KeyA) & QFileDevice::ReadOwner);
    QVERIFY(readTreeFile(m_KeyA).startsWith("-----BEGIN PRIVATE KEY-----\n"));
    // the printed key is the one in the file, and pubkey prints it again
    QCOMPARE(shared::ed25519::encodeBase64(shared::ed25519::publicKeyOfPrivateKey(readTreeFile(m_KeyA))), m_PublicA);
    const TToolRun Again = runPackTool({QStringLiteral("pubkey"), m_KeyA});
    QCOMPARE(Again.m_ExitCode, 0);
    QCOMPARE(Again.m_Output.trimmed(), m_PublicA);

    // an existing key is never replaced
    const QByteArray Before = readTreeFile(m_KeyA);
    const TToolRun Overwrite = runPackTool({QStringLiteral("keygen"), m_KeyA});
    QCOMPARE(Overwrite.m_ExitCode, 1);
    QCOMPARE(readTreeFile(m_KeyA), Before);
    // signing with something that is no key fails before any document is written
    const QString NotAKey = m_Work.filePath(QStringLiteral("not-a-key"));
    writeFile(NotAKey, "hello");
    const TToolRun Refused = runPackTool({QStringLiteral("config"), m_Work.filePath(QStringLiteral("refused.json")),
                                          QStringLiteral("--package"), QStringLiteral("A"), QStringLiteral("a"),
                                          QStringLiteral("http://cdn.test/a/package.json"), QStringLiteral("--sign"), NotAKey});
    QCOMPARE(Refused.m_ExitCode, 1);
    QVERIFY(!QFile::exists(m_Work.filePath(QStringLiteral("refused.json"))));
}

void TestSignedDocuments::verification_data()
{
    QTest::addColumn<QByteArray>("Document");
    QTest::addColumn<QByteArray>("Signature");
    QTest::addColumn<QStringList>("Keys");
    QTest::addColumn<bool>("Accepted");

    const QStringList OnlyA {QString::fromLatin1(m_PublicA)};
    const QStringList None;
    const QByteArray Package = served(QStringLiteral("game/package.json"));
    const QByteArray PackageSignature = served(QStringLiteral("game/package.json.sig"));
    QByteArray OneByteChanged = Package;
    OneByteChanged[OneByteChanged.size() / 2] = char(OneByteChanged.at(OneByteChanged.size() / 2) ^ 0x01);
    const QByteArray ByOtherKey = shared::ed25519::signatureFileContent(readTreeFile(m_KeyB), Package);
    const QByteArray Truncated = PackageSignature.left(PackageSignature.size() - 10);

    QTest::newRow("package document") << Package << PackageSignature << OnlyA << true;
    QTest::newRow("assets document") << served(QStringLiteral("game/assets.json")) << served(QStringLiteral("game/assets.json.sig"))
                                     << OnlyA << true;
    QTest::newRow("configuration") << served(QStringLiteral("launcher/wexmetadata.json"))
                                   << served(QStringLiteral("launcher/wexmetadata.json.sig")) << OnlyA << true;
    QTest::newRow("signature with CR LF") << Package << PackageSignature.trimmed() + "\r\n" << OnlyA << true;
    QTest::newRow("one byte changed") << OneByteChanged << PackageSignature << OnlyA << false;
    QTest::newRow("signed by another key") << Package << ByOtherKey << OnlyA << false;
    QTest::newRow("missing signature") << Package << QByteArray() << OnlyA << false;
    QTest::newRow("truncated signature") << Package << Truncated << OnlyA << false;
    QTest::newRow("signature of another document") << Package << served(QStringLiteral("game/assets.json.sig")) << OnlyA << false;
    QTest::newRow("unusable key configured") << Package << PackageSignature << QStringList {QStringLiteral("bm90IGEga2V5")} << false;
    // rotation: while both keys are configured, either signature is good
    QTest::newRow("keys B and A, signed by A") << Package << PackageSignature << QStringList {QString::fromLatin1(m_PublicB), OnlyA.first()}
                                               << true;
    QTest::newRow("keys B and A, signed by B") << Package << ByOtherKey << QStringList {QString::fromLatin1(m_PublicB), OnlyA.first()}
                                               << true;
    // without keys nothing is checked
    QTest::newRow("no key: one byte changed") << OneByteChanged << PackageSignature << None << true;
    QTest::newRow("no key: another key") << Package << ByOtherKey << None << true;
    QTest::newRow("no key: missing signature") << Package << QByteArray() << None << true;
    QTest::newRow("no key: truncated signature") << Package << Truncated << None << true;
}

void TestSignedDocuments::verification()
{
    QFETCH(QByteArray, Document);
    QFETCH(QByteArray, Signature);
    QFETCH(QStringList, Keys);
    QFETCH(bool, Accepted);
    const TDocumentAuthenticator Authenticator(Keys);
    QCOMPARE(Authenticator.isRequired(), !Keys.isEmpty());
    QCOMPARE(Authenticator.isAuthentic(Document, Signature), Accepted);
}

void TestSignedDocuments::unsignedRunDropsStaleSignature()
{
    const QString Output = m_Work.filePath(QStringLiteral("restaged/config.json"));
    const QStringList Arguments {QStringLiteral("config"),    Output,
                                 QStringLiteral("--package"), QStringLiteral("A"),
                                 QStringLiteral("a"),         QStringLiteral("http://cdn.test/a/package.json")};
    QCOMPARE(runPackTool(Arguments + QStringList {QStringLiteral("--sign"), m_KeyB}).m_ExitCode, 0);
    QVERIFY(TDocumentAuthenticator({QString::fromLatin1(m_PublicB)}).isAuthentic(readTreeFile(Output), readTreeFile(Output + ".sig")));
    // a later unsigned document must not sit beside the old signature
    QCOMPARE(runPackTool(Arguments + QStringList {QStringLiteral("--show-package-names")}).m_ExitCode, 0);
    QVERIFY(!QFile::exists(Output + ".sig"));
}

QByteArray TestSignedDocuments::settings(const QByteArray& Keys) const
{
    QByteArray Ini = "[URLS]\nlauncherConfiguration=" + m_Server.url(QStringLiteral("/launcher/wexmetadata.json")).toEncoded() +
        "\n[DIRECTORIES]\npackages=packages\n[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\n"
        "assetFile=assets.json\n[TIMING]\nwaitNotificationTimeout=500\ndownloadErrorTimeout=3000\n";
    if (!Keys.isEmpty()) {
        Ini += "[SECURITY]\npublicKeys=" + Keys + "\n";
    }
    return Ini;
}

void TestSignedDocuments::handlerTakesOnlySignedDocuments()
{
    const QString SettingsPath = m_Work.filePath(QStringLiteral("handler/launchersettings.ini"));
    QDir().mkpath(QFileInfo(SettingsPath).absolutePath());
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    const QString ConfigPath = QStringLiteral("/launcher/wexmetadata.json");
    const QByteArray Original = served(QStringLiteral("launcher/wexmetadata.json"));

    struct TRun {
        bool m_Loaded = false;
        bool m_Failed = false;
        bool m_LocalCopy = false;
        QByteArray m_Document;
        std::size_t m_Offered = 0;
    };
    const auto Run = [&](const QByteArray& Keys) {
        writeFile(SettingsPath, settings(Keys));
        auto pHelper = std::make_shared<TLauncherFilesystemHelper>(SettingsPath);
        auto pPool = std::make_shared<shared::TDownloadPool>(
            6, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()), true);
        TLauncherConfigurationHandler Handler(pPool, pHelper, pHelper->getSettings()->m_LauncherConfigurationUrl);
        QSignalSpy Loaded(&Handler, &TLauncherConfigurationHandler::mainConfigurationLoaded);
        QSignalSpy Failed(&Handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed);
        QSignalSpy Done(&Handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished);
        connect(&Handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, &Handler,
                [&Handler] { Handler.queuePackageConfigurationDownloads(); });
        Handler.startDownload();
        TRun Run;
        if (!QTest::qWaitFor([&] { return !Done.isEmpty() || !Failed.isEmpty(); }, 10000)) {
            return Run;
        }
        Run.m_Loaded = !Loaded.isEmpty();
        Run.m_Failed = !Failed.isEmpty();
        Run.m_LocalCopy = Handler.isLocalCopy();
        if (Handler.getConfiguration()) {
            Run.m_Document = Handler.getConfiguration()->getRawDocument();
            Run.m_Offered = Handler.getConfiguration()->getPackagesForThisMachine().size();
        }
        return Run;
    };
    const QString Cache = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/launchermetadata.json");
    const QByteArray KeyA = m_PublicA;

    // signed documents: taken, and the cache keeps the signature
    TRun Signed = Run(KeyA);
    QVERIFY(Signed.m_Loaded && !Signed.m_LocalCopy);
    QCOMPARE(Signed.m_Offered, std::size_t(1));
    QCOMPARE(readTreeFile(Cache), Original);
    QCOMPARE(readTreeFile(Cache + ".sig"), served(QStringLiteral("launcher/wexmetadata.json.sig")));

    // a configuration changed on the way: the verified cache is used instead
    const QByteArray Tampered =
        changedJson(Original, [](QJsonObject& Root) { Root.insert(QStringLiteral("hints"), QStringLiteral("http://evil.test/")); });
    m_Server.setBody(ConfigPath, Tampered);
    TRun FromCache = Run(KeyA);
    QVERIFY(FromCache.m_Loaded && FromCache.m_LocalCopy);
    QCOMPARE(FromCache.m_Document, Original);
    QCOMPARE(readTreeFile(Cache), Original);

    // the same without a signature on the server
    m_Server.removeBody(ConfigPath);
    TBehaviour Missing;
    Missing.m_Status = 404;
    m_Server.setBehaviour(ConfigPath + QStringLiteral(".sig"), Missing);
    TRun Unsigned = Run(KeyA);
    QVERIFY(Unsigned.m_Loaded && Unsigned.m_LocalCopy);
    m_Server.clearBehaviour(ConfigPath + QStringLiteral(".sig"));

    // a tampered package document: the package is not offered
    m_Server.setBody(QStringLiteral("/game/package.json"), changedJson(served(QStringLiteral("game/package.json")), [](QJsonObject& Root) {
                         Root.insert(QStringLiteral("executable"), QStringLiteral("data/world.pak"));
                     }));
    TRun TamperedPackage = Run(KeyA);
    QVERIFY(TamperedPackage.m_Loaded && !TamperedPackage.m_LocalCopy);
    QCOMPARE(TamperedPackage.m_Offered, std::size_t(0));
    m_Server.removeBody(QStringLiteral("/game/package.json"));

    // a cache whose signature no longer matches is not used either
    writeFile(Cache, changedJson(Original, [](QJsonObject& Root) { Root.insert(QStringLiteral("showpackagenames"), true); }));
    m_Server.setBody(ConfigPath, Tampered);
    TRun BadCache = Run(KeyA);
    QVERIFY(BadCache.m_Failed && !BadCache.m_Loaded);

    // without keys everything is taken as it comes, and no signature stays beside the cache
    TRun NoKeys = Run(QByteArray());
    QVERIFY(NoKeys.m_Loaded && !NoKeys.m_LocalCopy);
    QCOMPARE(NoKeys.m_Document, Tampered);
    QVERIFY(!QFile::exists(Cache + ".sig"));
    m_Server.removeBody(ConfigPath);
}

void TestSignedDocuments::launcherInstallsSignedAndRefusesTampered()
{
    // two keys configured (the publisher is moving to key B), documents signed with A
    TStagedLauncher Launcher(settings(m_PublicB + ", " + m_PublicA));
    const auto Run = [&](const QStringList& Arguments, const QString& Record) {
        QProcessEnvironment Extra;
        Extra.insert(QStringLiteral("TORVANE_TEST_RECORD"), Record);
        return Launcher.run(Arguments, Extra);
    };
    const QString Installed = Launcher.dataDir() + QStringLiteral("/packages/torvane");

    const QString First = m_Work.filePath(QStringLiteral("record-first.txt"));
    auto pFirst = Run({QStringLiteral("--first-launch")}, First);
    QVERIFY(pFirst->waitForFinished(120000));
    QCOMPARE(pFirst->exitCode(), 0);
    QVERIFY(waitUntil([&] { return QFile::exists(First); }, 10000));
    QVERIFY(readAll(Launcher.logPath()).contains("documents are accepted only with a signature"));
    QCOMPARE(readAll(Installed + QStringLiteral("/package.json")), served(QStringLiteral("game/package.json")));
    const QMap<QString, QByteArray> Before = snapshot(Installed);

    // tampered package documents, each with the publisher's old signature beside it
    const QByteArray Package = served(QStringLiteral("game/package.json"));
    const QList<QPair<const char*, QByteArray>> Tampered {{"another executable",
                                                           changedJson(Package,
                                                                       [](QJsonObject& Root) {
                                                                           Root.insert(QStringLiteral("version"), QStringLiteral("6"));
                                                                           Root.insert(QStringLiteral("executable"),
                                                                                       QStringLiteral("data/world.pak"));
                                                                       })},
                                                          {"an extra file", changedJson(Package, [](QJsonObject& Root) {
                                                               Root.insert(QStringLiteral("version"), QStringLiteral("6"));
                                                               QJsonArray Files = Root.value(QStringLiteral("files")).toArray();
                                                               QJsonObject Extra = Files.first().toObject();
                                                               Extra.insert(QStringLiteral("path"), QStringLiteral("bin/payload.sh"));
                                                               Extra.insert(QStringLiteral("executable"), true);
                                                               Files.append(Extra);
                                                               Root.insert(QStringLiteral("files"), Files);
                                                           })}};
    for (const auto& [Name, Document] : Tampered) {
        m_Server.setBody(QStringLiteral("/game/package.json"), Document);
        const QString Record = m_Work.filePath(QStringLiteral("record-tampered.txt"));
        // --first-launch installs the package at once: an accepted document would be
        // installed and its executable started in this run
        auto pProcess = Run({QStringLiteral("--first-launch")}, Record);
        QVERIFY2(waitUntil([&] { return readAll(Launcher.logPath()).contains("installOrUpdatePackage"); }, 60000), Name);
        QVERIFY2(readAll(Launcher.logPath()).contains("the signature does not verify"), Name);
        QTest::qWait(1000); // time enough for an installation to begin, had one been started
        QCOMPARE(pProcess->state(), QProcess::Running); // nothing to install, nothing started
        QVERIFY(!QFile::exists(Record));
        ::kill(static_cast<pid_t>(pProcess->processId()), SIGTERM);
        QVERIFY(pProcess->waitForFinished(10000));
        QCOMPARE(snapshot(Installed), Before);
    }
    m_Server.removeBody(QStringLiteral("/game/package.json"));

    // a tampered configuration: the verified cache from the first run is used and the
    // installed client starts; the tampered document's address is never asked for
    m_Server.setBody(QStringLiteral("/launcher/wexmetadata.json"),
                     changedJson(served(QStringLiteral("launcher/wexmetadata.json")), [this](QJsonObject& Root) {
                         QJsonArray Packages = Root.value(QStringLiteral("packages")).toArray();
                         QJsonObject Package = Packages.first().toObject();
                         Package.insert(QStringLiteral("builds"),
                                        QJsonArray {QJsonObject {{"os", "linux"},
                                                                 {"architecture", "x86_64"},
                                                                 {"url", m_Server.url(QStringLiteral("/evil/package.json")).toString()}}});
                         Packages.replace(0, Package);
                         Root.insert(QStringLiteral("packages"), Packages);
                     }));
    m_Server.resetCounters();
    const QString Cached = m_Work.filePath(QStringLiteral("record-cached.txt"));
    auto pCached = Run({}, Cached);
    QVERIFY(pCached->waitForFinished(60000));
    QCOMPARE(pCached->exitCode(), 0);
    QVERIFY(waitUntil([&] { return QFile::exists(Cached); }, 10000));
    QVERIFY(readAll(Launcher.logPath()).contains("using the cached launcher configuration"));
    QCOMPARE(m_Server.requestCount(QStringLiteral("/evil/package.json")), 0);
    QCOMPARE(snapshot(Installed), Before);
    m_Server.removeBody(QStringLiteral("/launcher/wexmetadata.json"));
}

void TestSignedDocuments::tamperedLauncherPackageStartsNoSelfUpdate()
{
    // the launcher's own package, version 0.0.9, signed; then changed on the way
    const QString Tree = m_Work.filePath(QStringLiteral("self-tree"));
    writeTreeFile(Tree, QStringLiteral("torvane-launcher"), "#!/bin/sh\necho replaced\n", true);
    QVERIFY(
        packTree(Tree, m_Served + QStringLiteral("/self"),
                 {QStringLiteral("--version"), QStringLiteral("0.0.9"), QStringLiteral("--executable"), QStringLiteral("torvane-launcher"),
                  QStringLiteral("--codec"), QStringLiteral("stored"), QStringLiteral("--sign"), m_KeyA}));
    const QString Config = m_Work.filePath(QStringLiteral("self-config/wexmetadata.json"));
    QCOMPARE(runPackTool({QStringLiteral("config"), Config, QStringLiteral("--launcher"), QStringLiteral("../self/package.json"),
                          QStringLiteral("--sign"), m_KeyA})
                 .m_ExitCode,
             0);
    m_Server.setBody(QStringLiteral("/launcher/wexmetadata.json"), readTreeFile(Config));
    m_Server.setBody(QStringLiteral("/launcher/wexmetadata.json.sig"), readTreeFile(Config + ".sig"));
    m_Server.setBody(QStringLiteral("/self/package.json"), served(QStringLiteral("self/package.json")) + " ");

    TStagedLauncher Launcher(settings(m_PublicA));
    const QByteArray Original = readAll(Launcher.executable());
    auto pProcess = Launcher.run({});
    QVERIFY(waitUntil([&] { return readAll(Launcher.logPath()).contains("show the main window"); }, 60000));
    const QByteArray Log = readAll(Launcher.logPath());
    QVERIFY(Log.contains("/self/package.json"));
    QVERIFY(Log.contains("the signature does not verify"));
    QVERIFY(!Log.contains("startSelfUpdate"));
    QCOMPARE(pProcess->state(), QProcess::Running);
    QCOMPARE(readAll(Launcher.executable()), Original);
    QVERIFY(!QFile::exists(Launcher.appDir() + QStringLiteral("/package.json")));
    ::kill(static_cast<pid_t>(pProcess->processId()), SIGTERM);
    QVERIFY(pProcess->waitForFinished(10000));
    for (const char* Path : {"/launcher/wexmetadata.json", "/launcher/wexmetadata.json.sig", "/self/package.json"}) {
        m_Server.removeBody(QLatin1String(Path));
    }
}

QTEST_GUILESS_MAIN(TestSignedDocuments)
#include "tst_signeddocuments.moc"
