// Adds a test certificate authority to the current user's "Root" store, so that the Windows
// program trusts the local HTTPS test server of scripts/test-windows.sh. Made for a throw-away
// wine prefix; never run it on a real Windows account.
//
//   mibu_trust_test_ca.exe ca.der
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mibu_trust_test_ca CA.der\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> der;
  if (in) {
    der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (der.empty()) {
    std::fprintf(stderr, "mibu_trust_test_ca: cannot read the certificate\n");
    return 1;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "mibu_trust_test_ca: cannot open the Root store (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "mibu_trust_test_ca: cannot add the certificate (%lu)\n",
                 static_cast<unsigned long>(error));
    return 1;
  }
  return 0;
}
