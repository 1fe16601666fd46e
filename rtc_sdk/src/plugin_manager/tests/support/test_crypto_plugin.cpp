// Crypto plug-in built for the tests: the cipher functions come from the
// system crypto library it links; it adds only the three set-up and tear-down
// entry points that newer crypto libraries no longer export.
extern "C" {

int EVP_CIPHER_CTX_reset(void* ctx);

__attribute__((visibility("default"))) void OPENSSL_add_all_algorithms_noconf() {}
__attribute__((visibility("default"))) void EVP_cleanup() {}
__attribute__((visibility("default"))) void EVP_CIPHER_CTX_init(void* ctx) { EVP_CIPHER_CTX_reset(ctx); }

}
