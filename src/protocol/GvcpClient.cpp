#include "protocol/GvcpClient.h"

#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "platform/Adapters.h"
#include "protocol/GvcpPacket.h"
#include "protocol/GvcpSocket.h"

namespace tarvex::protocol {

namespace {

// Stands for a multi-camera box inside this code only; it is not recorded as a result type, since
// a box is expanded into its sub-cameras.
constexpr uint32_t kBoxMarker = 0xFFFFFFFFu;

// Prefix match on the model name, comparing only bytes that arrived.
bool NameStartsWith(const uint8_t* name, size_t available, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return available >= n && std::memcmp(name, prefix, n) == 0;
}

// The model name's DiscoveryType, kBoxMarker for a multi-camera box, or
// nothing for a name that matches no prefix. The order decides: PDXLU is
// tried before PDXL.
std::optional<uint32_t> ClassifyModelName(const uint8_t* name, size_t available)
{
    struct Prefix {
        const char* text;
        uint32_t type;
    };
    static constexpr Prefix kPrefixes[] = {
        {"PDRN", DISC_TYPE_PDRN},   {"PDXLU", DISC_TYPE_PDXLU}, {"PDXL", DISC_TYPE_PDXL},
        {"MWQ", DISC_TYPE_MWQ},     {"MWYEE", DISC_TYPE_MWYEE}, {"MWYG", DISC_TYPE_MWYG},
        {"SNB47", DISC_TYPE_SNB47}, {DISC_BOX_PREFIX, kBoxMarker},
    };
    for (const Prefix& p : kPrefixes)
        if (NameStartsWith(name, available, p.text))
            return p.type;
    return std::nullopt;
}

uint32_t Little32(const uint8_t* p)
{
    // Built byte by byte, so neither alignment nor host byte order matters: 01 02 00 00 gives 513.
    // The casts keep the top byte from being shifted into a sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offset of sub-camera k's channel word; none from the tenth on.
std::optional<size_t> SubCameraChannelOffset(int k)
{
    if (k < 0 || k >= DISC_SUBCAMS_WITH_CHANNEL)
        return std::nullopt;
    static constexpr size_t kGroups[3] = {DISC_OFF_CHANNELS_0, DISC_OFF_CHANNELS_3, DISC_OFF_CHANNELS_6};
    // Channel words lie in three groups of three. For k = 7 the group is 7 / 3 = 2 and the place
    // in it 7 % 3 = 1, so the word is 4 bytes past DISC_OFF_CHANNELS_6.
    return kGroups[k / 3] + 4 * size_t(k % 3);
}

// Sends the packet, up to SEND_TRIES times until one send succeeds.
bool SendWithRetries(int fd, const GvcpPacket& packet, const sockaddr_in& dest)
{
    // Repeats only a failed send, without a pause; it does not wait for an answer.
    for (int i = 0; i < SEND_TRIES; ++i)
        if (SendPacket(fd, packet, dest))
            return true;
    return false;
}

// The parameter block of a READMEM answer of `received` bytes (-1 for a
// failed receive): its 19 words copied unconverted into out, or
// CAM_ERR_FAILED, with out left alone, for an answer short of them.
CamStatus CopyParamBlock(const uint8_t* answer, ssize_t received, uint32_t* out)
{
    if (received < static_cast<ssize_t>(PARAM_BLOCK_MIN_ANSWER))
        return CAM_ERR_FAILED;
    std::memcpy(out, answer + PARAM_BLOCK_OFFSET, PARAM_BLOCK_WORDS * 4);
    return CAM_OK;
}

} // namespace

CGvcpClient::CGvcpClient() { ClearResults(); }

CGvcpClient::~CGvcpClient() = default;

// Takes ip in network byte order and passes it on unconverted. It overwrites m_DestAddr, so the
// caller must hold m_csExchange.
platform::UniqueFd CGvcpClient::OpenSocket(uint32_t ip)
{
    platform::UniqueFd fd = OpenUdpSocket();
    if (!fd)
        return fd;
    m_DestAddr = MakeSockAddr(ip, GVCP_PORT);
    return fd;
}

CamStatus CGvcpClient::WriteMem(uint32_t ip, uint32_t addressWord, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_csExchange);
    platform::UniqueFd fd = OpenSocket(ip);
    GvcpPacket packet = GvcpPacket::WriteMem(NextRequestId(), addressWord, value);
    if (!SendWithRetries(fd.get(), packet, m_DestAddr))
        return CAM_ERR_FAILED;

    uint8_t bytes[COMMAND_ANSWER_BYTES] = {};
    AnswerBuffer answer{bytes, sizeof bytes};
    switch (AwaitAnswer(fd.get(), m_DestAddr, WRITEMEM_WAIT_MS, answer)) {
    case WaitResult::Timeout:
        ReportSelectTimeout();
        return CAM_OK;
    case WaitResult::Failed:
        return CAM_OK;
    case WaitResult::Readable:
        break;
    }
    return answer.received > 0 ? CAM_OK : CAM_ERR_FAILED;
}

CamStatus CGvcpClient::ReadReg(uint32_t ip, uint32_t addressWord, char* reply)
{
    std::lock_guard<std::mutex> lock(m_csExchange);
    platform::UniqueFd fd = OpenSocket(ip);
    const uint16_t id = NextRequestId();
    return ExchangeReadReg(fd.get(), id, addressWord, m_DestAddr, READREG_TRIES, READREG_WAIT_MS, reply)
               ? CAM_OK
               : CAM_ERR_FAILED;
}

// CAM_OK means that the packet was sent; no answer is awaited, so a refusal by the camera goes
// unnoticed.
CamStatus CGvcpClient::WriteReg(uint32_t ip, uint32_t addressWord, uint32_t value, uint32_t channel)
{
    std::lock_guard<std::mutex> lock(m_csExchange);
    platform::UniqueFd fd = OpenSocket(ip);
    GvcpPacket packet = GvcpPacket::WriteReg(NextRequestId(), addressWord | ChannelBits(channel), value);
    return SendWithRetries(fd.get(), packet, m_DestAddr) ? CAM_OK : CAM_ERR_FAILED;
}

CamStatus CGvcpClient::WriteParam(uint32_t ip, int index, uint32_t value, uint32_t channel)
{
    // An index without a parameter id is accepted and ignored: nothing is sent and the result is
    // CAM_OK.
    std::optional<uint8_t> id = ParamIdOf(index);
    if (!id)
        return CAM_OK;
    // The channel in the word is 0 because WriteReg adds the channel bits itself. No lock is taken
    // here, since WriteReg locks m_csExchange and a std::mutex cannot be locked twice by one
    // thread.
    return WriteReg(ip, ParamWriteWord(*id, 0), value, channel);
}

CamStatus CGvcpClient::ReadParam(uint32_t ip, int index, uint32_t* value, uint32_t channel)
{
    std::optional<uint8_t> id = ParamIdOf(index);
    if (!id) {
        if (value)
            *value = 0;
        return CAM_OK;
    }
    char answer[COMMAND_ANSWER_BYTES] = {};
    CamStatus status = ReadReg(ip, ParamReadWord(*id, channel), answer);
    // Bytes that did not arrive stay 0, so a missing answer reads 0.
    if (value)
        *value = ReadBigEndian32(reinterpret_cast<const uint8_t*>(answer), READREG_ANSWER_VALUE_OFFSET);
    return status;
}

CamStatus CGvcpClient::ReadAllParams(uint32_t ip, uint32_t* out, uint32_t channel)
{
    if (!out)
        return CAM_ERR_FAILED;
    std::lock_guard<std::mutex> lock(m_csExchange);
    platform::UniqueFd fd = OpenSocket(ip);
    GvcpPacket packet = GvcpPacket::ReadMem(NextRequestId(), ParamReadWord(0, channel));
    uint8_t bytes[PARAM_BLOCK_ANSWER_BYTES] = {};
    AnswerBuffer answer{bytes, sizeof bytes};
    if (!SendUntilAnswered(fd.get(), packet, m_DestAddr, READMEM_TRIES, READMEM_WAIT_MS, true, answer))
        return CAM_ERR_FAILED;
    return CopyParamBlock(bytes, answer.received, out);
}

void CGvcpClient::ClearResults()
{
    std::lock_guard<std::mutex> lock(m_csResults);
    m_nResultCount = 0;
    std::memset(m_ResultIP, 0, sizeof m_ResultIP);
    std::memset(m_ResultType, 0, sizeof m_ResultType);
    std::memset(m_ResultChannel, 0, sizeof m_ResultChannel);
    m_AdapterOfCamera.clear();
}

CamStatus CGvcpClient::Search()
{
    ClearResults();
    CamStatus result = CAM_OK;
    // Results of all adapters collect in one list, and a failure on one adapter does not stop the
    // others. The lock is taken per adapter inside SearchOnAdapter, so it must not be held here.
    for (const platform::AdapterInfo& adapter : platform::ListUpAdapters())
        result |= SearchOnAdapter(adapter.address, adapter.netmask);
    return result;
}

// Adds to the results already present; Search is what clears them first. Both addresses are in
// network byte order.
CamStatus CGvcpClient::SearchOnAdapter(uint32_t adapterIp, uint32_t mask)
{
    std::lock_guard<std::mutex> lock(m_csExchange);
    platform::UniqueFd fd = OpenUdpSocket();
    if (!fd)
        return CAM_ERR_FAILED;

    // m_DestAddr serves first as the local address to bind and is then turned into the broadcast
    // address, so the bind has to come before that change.
    m_DestAddr = MakeSockAddr(adapterIp, GVCP_PORT);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&m_DestAddr), sizeof m_DestAddr) != 0)
        return CAM_ERR_FAILED;

    // Setting every host bit gives the subnet's broadcast address: under a 24-bit mask the last
    // byte becomes 255. Both operands share one byte order, so no conversion is needed.
    m_DestAddr.sin_addr.s_addr = adapterIp | ~mask;
    m_FromAddr = MakeSockAddr(0, 0);

    GvcpPacket request = GvcpPacket::Discovery(NextRequestId());
    // Without this option the system refuses to send to a broadcast address.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    SendPacket(fd.get(), request, m_DestAddr);

    // The first quiet period ends the search. Failed waits and receives use up a turn too, so the
    // loop is bounded even on a broken socket, and at most DISCOVERY_WAITS answers are handled.
    for (int wait = 0; wait < DISCOVERY_WAITS; ++wait) {
        WaitResult w = WaitReadable(fd.get(), DISCOVERY_WAIT_MS);
        if (w == WaitResult::Timeout)
            break;
        if (w == WaitResult::Failed)
            continue;
        // A fresh buffer per datagram: nothing of an earlier answer can be
        // read as part of this one. A failed receive is ignored.
        uint8_t answer[DISCOVERY_ANSWER_BYTES] = {};
        sockaddr_in from = MakeSockAddr(0, 0);
        ssize_t n = ReceiveDatagram(fd.get(), answer, sizeof answer, &from);
        if (n <= 0)
            continue;
        m_FromAddr = from;
        HandleDiscoveryAnswer(answer, static_cast<size_t>(n), from.sin_addr.s_addr, adapterIp);
    }
    return CAM_OK;
}

// Does no bounds check: the caller must make sure that m_nResultCount is below MAX_SEARCH_RESULTS.
void CGvcpClient::Record(uint32_t ip, uint32_t type, uint32_t channel)
{
    m_ResultIP[m_nResultCount] = ip;
    m_ResultType[m_nResultCount] = type;
    m_ResultChannel[m_nResultCount] = channel;
    ++m_nResultCount;
}

void CGvcpClient::HandleDiscoveryAnswer(const uint8_t* data, size_t length, uint32_t sourceIp,
                                        uint32_t adapterIp)
{
    if (sourceIp == adapterIp)
        return; // our own broadcast coming back
    if (!data || length <= DISC_OFF_MODEL_NAME)
        return;
    std::optional<uint32_t> type = ClassifyModelName(data + DISC_OFF_MODEL_NAME, length - DISC_OFF_MODEL_NAME);
    std::lock_guard<std::mutex> lock(m_csResults);
    if (!type || m_nResultCount >= MAX_SEARCH_RESULTS)
        return;

    if (*type != kBoxMarker) {
        Record(sourceIp, *type, 0);
        m_AdapterOfCamera.emplace(sourceIp, adapterIp);
        return;
    }

    // A box's name field starts past every field read below, so an answer
    // that holds the name holds the count, the channels and the types of
    // every sub-camera that can still be recorded.
    int n = data[DISC_OFF_SUBCAM_COUNT] | data[DISC_OFF_SUBCAM_COUNT + 1] << 8;
    for (int k = 0; k < n && m_nResultCount < MAX_SEARCH_RESULTS; ++k) {
        std::optional<size_t> off = SubCameraChannelOffset(k);
        uint32_t channel = off ? Little32(data + *off) : 0;
        Record(sourceIp, data[DISC_OFF_SUBCAM_TYPES + k], channel);
    }
    m_AdapterOfCamera.emplace(sourceIp, adapterIp);
}

CamStatus CGvcpClient::GetSearchResult(uint32_t* count, uint32_t* ips) const
{
    if (!count || !ips)
        return CAM_ERR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(m_csResults);
    *count = static_cast<uint32_t>(m_nResultCount);
    std::memcpy(ips, m_ResultIP, sizeof(uint32_t) * size_t(m_nResultCount));
    return CAM_OK;
}

CamStatus CGvcpClient::GetSearchResultType(int index, uint32_t* type) const
{
    if (index < 0 || index >= MAX_SEARCH_RESULTS)
        return CAM_ERR_FAILED;
    if (!type)
        return CAM_ERR_NULL_POINTER;
    std::lock_guard<std::mutex> lock(m_csResults);
    *type = m_ResultType[index];
    return CAM_OK;
}

int CGvcpClient::ResultCount() const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    return m_nResultCount;
}

std::map<uint32_t, uint32_t> CGvcpClient::AdapterMap() const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    return m_AdapterOfCamera;
}

uint32_t CGvcpClient::ResultIP(int index) const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    return index >= 0 && index < MAX_SEARCH_RESULTS ? m_ResultIP[index] : 0;
}

uint32_t CGvcpClient::ResultType(int index) const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    return index >= 0 && index < MAX_SEARCH_RESULTS ? m_ResultType[index] : 0;
}

uint32_t CGvcpClient::ResultChannel(int index) const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    return index >= 0 && index < MAX_SEARCH_RESULTS ? m_ResultChannel[index] : 0;
}

uint32_t CGvcpClient::AdapterOfCamera(uint32_t cameraIp) const
{
    std::lock_guard<std::mutex> lock(m_csResults);
    auto it = m_AdapterOfCamera.find(cameraIp);
    return it == m_AdapterOfCamera.end() ? 0 : it->second;
}

} // namespace tarvex::protocol
