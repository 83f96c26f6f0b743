// A throwaway certificate authority for loopback HTTPS tests, trusted through
// the system store for as long as a test file needs it (the product has no
// switch of its own to trust extra certificates). Wine's crypt32 reads the same
// store (/etc/ssl/certs/ca-certificates.crt), so the Windows build trusts it too.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const STORE_DIR = '/usr/local/share/ca-certificates';
// Serialises store updates between test runs on one machine.
const LOCK = '/run/lock/orvane-test-ca.lock';

// Rebuilds the PEM bundle that libcurl reads. The hooks (other keystores) are
// skipped on the way in and out, so they never see the test CA.
function updateStore(extra) {
  const noHooks = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-nohooks-'));
  try {
    execFileSync('flock', [LOCK, 'update-ca-certificates', ...extra, '--hooksdir', noHooks], { stdio: 'ignore' });
  } finally {
    fs.rmSync(noHooks, { recursive: true, force: true });
  }
}

export function canInstallCa() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'needs root to add a test CA to the system certificate store';
  try {
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
    execFileSync('which', ['update-ca-certificates', 'flock'], { stdio: 'ignore' });
  } catch {
    return 'needs openssl and update-ca-certificates';
  }
  return null;
}

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Makes a CA and a server certificate for 127.0.0.1 and localhost signed by it.
export function makeTestPki() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pki-'));
  const ext = path.join(dir, 'server.ext');
  // 127.0.0.1 also as a DNS name: Wine's certificate check (for the Windows
  // build under test) compares the host with DNS names only.
  fs.writeFileSync(ext, 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n');
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.crt', '-days', '2',
    '-subj', '/CN=Orvane test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], dir);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.crt',
    '-days', '2', '-extfile', ext], dir);
  const read = (f) => fs.readFileSync(path.join(dir, f));
  const out = { ca: read('ca.crt'), key: read('server.key'), cert: read('server.crt') };
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

// A self-signed server certificate that nothing trusts, by default for
// 127.0.0.1 and localhost; `names` lists other subject names ("DNS:x", "IP:y").
export function makeSelfSigned(names = ['IP:127.0.0.1', 'DNS:localhost']) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-pki-'));
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'cert.pem', '-days', '2',
    '-subj', '/CN=localhost', '-addext', `subjectAltName=${names.join(',')}`], dir);
  const out = { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

// Adds the CA to the system store; returns the undo function (safe to call twice).
export function trustCa(caPem) {
  const file = path.join(STORE_DIR, `orvane-test-${crypto.randomBytes(6).toString('hex')}.crt`);
  fs.mkdirSync(STORE_DIR, { recursive: true });
  fs.writeFileSync(file, caPem);
  let undone = false;
  const undo = () => {
    if (undone) return;
    undone = true;
    process.removeListener('exit', undo);
    fs.rmSync(file, { force: true });
    updateStore(['--fresh']);
  };
  // Also when the run ends without its after() hooks (an uncaught failure).
  process.once('exit', undo);
  try {
    updateStore([]);
  } catch (e) {
    undo();
    throw e;
  }
  return undo;
}
