// A small SMPP 3.4 peer for tests: it binds Kannel's SMPP driver, answers
// every submit_sm and sends a delivery receipt for it, the outcome chosen by
// the destination number's last digit:
//   ...2  accepted, then a receipt "stat:UNDELIV"   (Kannel: undelivered, type 2)
//   ...6  submit_sm_resp with ESME_RINVDSTADR        (Kannel: rejected by the SMSC, type 16)
//   ...7  accepted, then a receipt "stat:REJECTD"    (Kannel: undelivered, type 2)
//   else  accepted, then a receipt "stat:DELIVRD"    (Kannel: delivered, type 1)
// Every submit_sm is logged as one line (key=value, values percent-encoded) to
// --log, which the test rig reads back. Not an SMS stack: the few PDUs Kannel
// uses, no windowing, no throttling.
//
//   telvoro_smpp_test_server --port N|0 --log FILE [--system-id ID --password PW]
// prints "listening PORT" on its standard output once it accepts connections.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

enum : uint32_t {
    kGenericNack = 0x80000000,
    kBindReceiver = 0x00000001,
    kBindTransmitter = 0x00000002,
    kSubmitSm = 0x00000004,
    kDeliverSm = 0x00000005,
    kUnbind = 0x00000006,
    kBindTransceiver = 0x00000009,
    kEnquireLink = 0x00000015,
    kResponse = 0x80000000,
    kStatusInvalidCommand = 0x00000003,
    kStatusInvalidDestination = 0x0000000B,
    kStatusBindFailed = 0x0000000D,
    kStatusInvalidPassword = 0x0000000E,
};

// GSM 03.38 default alphabet, one septet per byte as SMPP carries it
// unpacked; 0x1B escapes into the extension table.
const char16_t kGsmBasic[128] = {
    u'@', u'£', u'$', u'¥', u'è', u'é', u'ù', u'ì', u'ò', u'Ç',  u'\n', u'Ø', u'ø',    u'\r', u'Å',
    u'å', u'Δ', u'_', u'Φ', u'Γ', u'Λ', u'Ω', u'Π', u'Ψ', u'Σ',  u'Θ',  u'Ξ', u'\x1b', u'Æ',  u'æ',
    u'ß', u'É', u' ', u'!', u'"', u'#', u'¤', u'%', u'&', u'\'', u'(',  u')', u'*',    u'+',  u',',
    u'-', u'.', u'/', u'0', u'1', u'2', u'3', u'4', u'5', u'6',  u'7',  u'8', u'9',    u':',  u';',
    u'<', u'=', u'>', u'?', u'¡', u'A', u'B', u'C', u'D', u'E',  u'F',  u'G', u'H',    u'I',  u'J',
    u'K', u'L', u'M', u'N', u'O', u'P', u'Q', u'R', u'S', u'T',  u'U',  u'V', u'W',    u'X',  u'Y',
    u'Z', u'Ä', u'Ö', u'Ñ', u'Ü', u'§', u'¿', u'a', u'b', u'c',  u'd',  u'e', u'f',    u'g',  u'h',
    u'i', u'j', u'k', u'l', u'm', u'n', u'o', u'p', u'q', u'r',  u's',  u't', u'u',    u'v',  u'w',
    u'x', u'y', u'z', u'ä', u'ö', u'ñ', u'ü', u'à',
};

QString GsmExtension(uint8_t septet) {
    switch (septet) {
    case 0x0A:
        return QStringLiteral("\f");
    case 0x14:
        return QStringLiteral("^");
    case 0x28:
        return QStringLiteral("{");
    case 0x29:
        return QStringLiteral("}");
    case 0x2F:
        return QStringLiteral("\\");
    case 0x3C:
        return QStringLiteral("[");
    case 0x3D:
        return QStringLiteral("~");
    case 0x3E:
        return QStringLiteral("]");
    case 0x40:
        return QStringLiteral("|");
    case 0x65:
        return QStringLiteral("€");
    default:
        return QStringLiteral(" ");
    }
}

QString DecodeGsm(const QByteArray& septets) {
    QString text;
    for (qsizetype i = 0; i < septets.size(); ++i) {
        const auto c = static_cast<uint8_t>(septets[i]) & 0x7F;
        if (c == 0x1B && i + 1 < septets.size())
            text += GsmExtension(static_cast<uint8_t>(septets[++i]) & 0x7F);
        else
            text += QChar(kGsmBasic[c]);
    }
    return text;
}

QString DecodeText(int dataCoding, const QByteArray& bytes) {
    switch (dataCoding) {
    case 0:
        return DecodeGsm(bytes);
    case 8:
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes);
    case 1: // IA5
    case 3:
        return QString::fromLatin1(bytes);
    default:
        return QString::fromLatin1(bytes.toHex());
    }
}

class Reader {
public:
    explicit Reader(const QByteArray& body) : body_(body) {}
    uint8_t Byte() { return pos_ < body_.size() ? static_cast<uint8_t>(body_[pos_++]) : 0; }
    QByteArray CString() {
        const qsizetype end = body_.indexOf('\0', pos_);
        const qsizetype stop = end < 0 ? body_.size() : end;
        QByteArray s = body_.mid(pos_, stop - pos_);
        pos_ = end < 0 ? body_.size() : end + 1;
        return s;
    }
    QByteArray Bytes(qsizetype n) {
        QByteArray s = body_.mid(pos_, n);
        pos_ += s.size();
        return s;
    }
    uint16_t Short() {
        const uint16_t hi = Byte();
        return static_cast<uint16_t>(hi << 8 | Byte());
    }
    bool AtEnd() const { return pos_ >= body_.size(); }

private:
    QByteArray body_;
    qsizetype pos_ = 0;
};

void PutInt(QByteArray& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>(v >> shift & 0xFF));
}
void PutCString(QByteArray& out, const QByteArray& s) {
    out.append(s);
    out.append('\0');
}
void PutTlv(QByteArray& out, uint16_t tag, const QByteArray& value) {
    out.append(static_cast<char>(tag >> 8));
    out.append(static_cast<char>(tag & 0xFF));
    out.append(static_cast<char>(value.size() >> 8));
    out.append(static_cast<char>(value.size() & 0xFF));
    out.append(value);
}

QByteArray Pdu(uint32_t id, uint32_t status, uint32_t sequence, const QByteArray& body = {}) {
    QByteArray out;
    PutInt(out, static_cast<uint32_t>(16 + body.size()));
    PutInt(out, id);
    PutInt(out, status);
    PutInt(out, sequence);
    return out + body;
}

QByteArray Field(const QByteArray& value) {
    return value.toPercentEncoding();
}

class Server : public QObject {
public:
    Server(QByteArray systemId, QByteArray password, QFile* log)
        : systemId_(std::move(systemId)), password_(std::move(password)), log_(log) {
        connect(&listener_, &QTcpServer::newConnection, this, &Server::Accept);
    }
    bool Listen(quint16 port) { return listener_.listen(QHostAddress::LocalHost, port); }
    quint16 Port() const { return listener_.serverPort(); }

private:
    struct Session {
        QTcpSocket* socket = nullptr;
        QByteArray buffer;
        bool receiver = false; // may take deliver_sm
        uint32_t sequence = 0;
    };

    void Accept() {
        while (QTcpSocket* socket = listener_.nextPendingConnection()) {
            auto session = std::make_shared<Session>();
            session->socket = socket;
            sessions_.push_back(session);
            connect(socket, &QTcpSocket::readyRead, this, [this, session] { Read(*session); });
            connect(socket, &QTcpSocket::disconnected, this, [this, session] {
                std::erase(sessions_, session);
                session->socket->deleteLater();
            });
        }
    }

    void Read(Session& session) {
        session.buffer += session.socket->readAll();
        while (session.buffer.size() >= 16) {
            Reader header(session.buffer.left(16));
            const uint32_t length = uint32_t{header.Short()} << 16 | header.Short();
            if (length < 16 || length > 100000) {
                session.socket->abort();
                return;
            }
            if (static_cast<uint32_t>(session.buffer.size()) < length) return;
            const uint32_t id = uint32_t{header.Short()} << 16 | header.Short();
            header.Bytes(4); // command_status
            const uint32_t sequence = uint32_t{header.Short()} << 16 | header.Short();
            const QByteArray body = session.buffer.mid(16, length - 16);
            session.buffer.remove(0, length);
            Handle(session, id, sequence, body);
        }
    }

    void Handle(Session& session, uint32_t id, uint32_t sequence, const QByteArray& body) {
        switch (id) {
        case kBindReceiver:
        case kBindTransmitter:
        case kBindTransceiver: {
            Reader r(body);
            const QByteArray system = r.CString(), password = r.CString();
            uint32_t status = 0;
            if (!systemId_.isEmpty() && system != systemId_)
                status = kStatusBindFailed;
            else if (!password_.isEmpty() && password != password_)
                status = kStatusInvalidPassword;
            session.receiver = status == 0 && id != kBindTransmitter;
            QByteArray resp;
            PutCString(resp, "telvoro-test");
            Write(session, Pdu(id | kResponse, status, sequence, status ? QByteArray() : resp));
            LogLine("bind", "command=" + QByteArray::number(id) + " system=" + Field(system) +
                                " status=" + QByteArray::number(status));
            return;
        }
        case kSubmitSm:
            Submit(session, sequence, body);
            return;
        case kEnquireLink:
            Write(session, Pdu(kEnquireLink | kResponse, 0, sequence));
            return;
        case kUnbind:
            Write(session, Pdu(kUnbind | kResponse, 0, sequence));
            session.socket->disconnectFromHost();
            return;
        default:
            // Responses to our deliver_sm and anything else we do not serve.
            if (!(id & kResponse))
                Write(session, Pdu(kGenericNack, kStatusInvalidCommand, sequence));
        }
    }

    void Submit(Session& session, uint32_t sequence, const QByteArray& body) {
        Reader r(body);
        r.CString(); // service_type
        r.Bytes(2);
        const QByteArray source = r.CString();
        r.Bytes(2);
        const QByteArray destination = r.CString();
        const int esmClass = r.Byte();
        r.Bytes(2); // protocol_id, priority_flag
        r.CString();
        r.CString(); // schedule_delivery_time, validity_period
        const int registeredDelivery = r.Byte();
        r.Byte(); // replace_if_present_flag
        const int dataCoding = r.Byte();
        r.Byte(); // sm_default_msg_id
        QByteArray message = r.Bytes(r.Byte());
        while (!r.AtEnd()) {
            const uint16_t tag = r.Short();
            const QByteArray value = r.Bytes(r.Short());
            if (tag == 0x0424) message = value; // message_payload
        }
        QByteArray udh;
        if (esmClass & 0x40 && !message.isEmpty()) {
            const int length = static_cast<uint8_t>(message[0]) + 1;
            udh = message.left(length);
            message.remove(0, length);
        }

        const char last = destination.isEmpty() ? '0' : destination.back();
        const uint32_t status = last == '6' ? uint32_t{kStatusInvalidDestination} : 0u;
        const QByteArray messageId = QByteArray::number(++nextId_);
        QByteArray resp;
        if (status == 0) PutCString(resp, messageId);
        Write(session, Pdu(kSubmitSm | kResponse, status, sequence, resp));
        LogLine("submit_sm",
                "id=" + (status ? QByteArray() : messageId) +
                    " status=" + QByteArray::number(status) + " from=" + Field(source) +
                    " to=" + Field(destination) + " dcs=" + QByteArray::number(dataCoding) +
                    " esm=" + QByteArray::number(esmClass) + " udh=" + udh.toHex() + " data=" +
                    message.toHex() + " text=" + Field(DecodeText(dataCoding, message).toUtf8()));
        if (status != 0 || !(registeredDelivery & 0x03)) return;

        const QByteArray stat = last == '2' ? "UNDELIV" : last == '7' ? "REJECTD" : "DELIVRD";
        const uint8_t state = last == '2' ? 5 : last == '7' ? 8 : 2;
        const QByteArray now = QDateTime::currentDateTimeUtc().toString("yyMMddHHmm").toLatin1();
        const QByteArray receipt = "id:" + messageId +
                                   " sub:001 dlvrd:" + (state == 2 ? "001" : "000") +
                                   " submit date:" + now + " done date:" + now + " stat:" + stat +
                                   " err:" + (state == 2 ? "000" : "001") + " text:";
        QByteArray deliver;
        PutCString(deliver, ""); // service_type
        deliver.append('\1');
        deliver.append('\1');
        PutCString(deliver, destination);
        deliver.append('\1');
        deliver.append('\1');
        PutCString(deliver, source);
        deliver.append('\x04');              // esm_class: SMSC delivery receipt
        deliver.append(QByteArray(2, '\0')); // protocol_id, priority_flag
        PutCString(deliver, "");             // schedule_delivery_time
        PutCString(deliver, "");             // validity_period
        // registered_delivery, replace_if_present_flag, data_coding, sm_default_msg_id
        deliver.append(QByteArray(4, '\0'));
        deliver.append(static_cast<char>(receipt.size()));
        deliver.append(receipt);
        QByteArray receiptedId = messageId;
        receiptedId.append('\0');
        PutTlv(deliver, 0x001E, receiptedId);
        PutTlv(deliver, 0x0427, QByteArray(1, static_cast<char>(state)));

        // The receipt follows the response on the same link, as an SMSC that
        // delivers at once; a transmitter-only link sends it on a receiver.
        Session* target = session.receiver ? &session : nullptr;
        for (const auto& other : sessions_)
            if (!target && other->receiver) target = other.get();
        if (target) Write(*target, Pdu(kDeliverSm, 0, ++target->sequence, deliver));
    }

    void Write(Session& session, const QByteArray& pdu) { session.socket->write(pdu); }

    void LogLine(const QByteArray& kind, const QByteArray& rest) {
        log_->write(kind + ' ' + rest + '\n');
        log_->flush();
    }

    QTcpServer listener_;
    QByteArray systemId_, password_;
    QFile* log_;
    std::vector<std::shared_ptr<Session>> sessions_;
    // Ids stay unique across restarts: Kannel still holds the old ones for their receipts.
    uint64_t nextId_ = static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()) * 1000;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    quint16 port = 0;
    QString logPath;
    QByteArray systemId, password;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        if (key == "--port")
            port = static_cast<quint16>(args[i + 1].toUInt());
        else if (key == "--log")
            logPath = args[i + 1];
        else if (key == "--system-id")
            systemId = args[i + 1].toUtf8();
        else if (key == "--password")
            password = args[i + 1].toUtf8();
    }
    if (logPath.isEmpty()) {
        std::fprintf(stderr, "usage: %s --port N --log FILE [--system-id ID --password PW]\n",
                     argv[0]);
        return 2;
    }
    QFile log(logPath);
    if (!log.open(QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(logPath));
        return 1;
    }
    Server server(systemId, password, &log);
    if (!server.Listen(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("listening %u\n", server.Port());
    std::fflush(stdout);
    return app.exec();
}
