// Signs release files for the updater. The secret key never leaves the
// release machine; the public half goes into UpdatePublicKey of each
// installation's Brivane.conf.
//
//   SignRelease keygen SECRETFILE      writes SECRETFILE (mode 0600) and
//                                      SECRETFILE.pub, prints the public key
//   SignRelease sign SECRETFILE FILE...  writes FILE.sig beside each FILE
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: SignRelease keygen SECRETFILE\n"
                         "       SignRelease sign SECRETFILE FILE...\n");
    return 64;
}

bool readFile(const char *name, std::vector<unsigned char> &bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The mode applies when open creates the file; an existing one is truncated and keeps its
// permissions. With exclusive set, an existing file makes the open fail and stays untouched. A
// short write counts as failure and is not resumed, and close runs, and is checked, even after a
// failed write.
bool writeFile(const std::string &name, const unsigned char *data, size_t size, mode_t mode, bool exclusive)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, data, size) == ssize_t(size);
    return ::close(fd) == 0 && ok;
}

int keygen(const char *secretFile)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Never overwrite a key: files signed with it would stop verifying.
    const bool ok = writeFile(secretFile, sk, sizeof sk, 0600, true);
    // Wiped before ok is looked at, so neither way out leaves the key in this buffer.
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::perror(secretFile);
        return 1;
    }
    // The macro counts the terminating null: a key of 32 bytes becomes 44 characters, so the array
    // holds 45.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
    const std::string line = std::string(b64) + "\n";
    const std::string pubFile = std::string(secretFile) + ".pub";
    // Not exclusive: the secret file was newly created above, so a .pub already lying here belongs
    // to some other key and gives way.
    if (!writeFile(pubFile, reinterpret_cast<const unsigned char *>(line.data()), line.size(), 0644, false)) {
        std::perror(pubFile.c_str());
        return 1;
    }
    std::printf("UpdatePublicKey=%s\n", b64);
    return 0;
}

// Signs the files one by one. A file that fails sets rc to 1 and the loop goes on, so a result of
// 1 can still leave valid signatures beside the other files.
int sign(const char *secretFile, int count, char **files)
{
    std::vector<unsigned char> sk;
    // The secret file is the raw key without any header, so its exact length is the one thing
    // checked.
    if (!readFile(secretFile, sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "%s: not a secret key\n", secretFile);
        return 1;
    }
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> bytes;
        if (!readFile(files[i], bytes)) {
            std::perror(files[i]);
            rc = 1;
            continue;
        }
        unsigned char sig[crypto_sign_BYTES];
        // The signature covers the whole content, which is held in memory. Its length is fixed,
        // hence the null for the length result.
        crypto_sign_detached(sig, nullptr, bytes.data(), bytes.size(), sk.data());
        const std::string sigFile = std::string(files[i]) + ".sig";
        if (!writeFile(sigFile, sig, sizeof sig, 0644, false)) {
            std::perror(sigFile.c_str());
            rc = 1;
        }
    }
    sodium_memzero(sk.data(), sk.size());
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        return 1;
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0)
        return keygen(argv[2]);
    // With "sign KEY a b" argc is 5, so count is 2 and the list starts at argv[3].
    if (argc >= 4 && std::strcmp(argv[1], "sign") == 0)
        return sign(argv[2], argc - 3, argv + 3);
    return usage();
}
