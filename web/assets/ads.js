/*
 * Orvane Notepad — the advertising gate of the public pages.
 *
 * Fills the marked placements with ad units only when every condition holds:
 * not the editor, public HTTPS hosting (not this machine), no native wrapper,
 * and a configuration the operator has switched on, with consent management
 * confirmed and ids of the right form. Anything else leaves every placement
 * hidden; a broken configuration never throws.
 */
(function () {
  'use strict';

  // Must stay the first ad origin of the server's general content security policy.
  const AD_SCRIPT_ORIGIN = 'https://pagead2.googlesyndication.com';
  const LOADER_PATH = '/pagead/js/adsbygoogle.js';
  const PUBLISHER_ID = /^ca-pub-\d{16}$/;
  const SLOT_ID = /^\d{8,20}$/;
  const NATIVE_AGENT = /electron|orvanenative|capacitor/i;
  const LOCAL_HOSTS = ['localhost', '127.0.0.1', '[::1]'];

  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

  // The server reads paths decoded ("/%61pp/" is the editor too), so the gate does as well.
  function isEditorPath(path) {
    let decoded = String(path);
    try {
      decoded = decodeURIComponent(decoded);
    } catch (e) {
      // A broken escape cannot name the editor folder.
    }
    return decoded === '/app' || decoded.startsWith('/app/');
  }

  // The configuration's switches, read once; anything odd counts as "off".
  function readConfig(config) {
    if (!config || typeof config !== 'object') return null;
    if (config.enabled !== true || config.cmpReady !== true) return null;
    const publisherId = config.publisherId;
    if (typeof publisherId !== 'string' || !PUBLISHER_ID.test(publisherId)) return null;
    const slots = config.slots && typeof config.slots === 'object' ? config.slots : null;
    return { publisherId: publisherId, slots: slots };
  }

  // The slot id for a placement key, or null; ids are text or numbers, nothing else.
  function slotId(slots, key) {
    if (!slots || typeof key !== 'string' || !own(slots, key)) return null;
    const value = slots[key];
    if (typeof value !== 'string' && typeof value !== 'number') return null;
    const text = String(value);
    return SLOT_ID.test(text) ? text : null;
  }

  // Whether a page may show ads, tested in the gate's order; returns the read configuration.
  function admit(place) {
    if (isEditorPath(place.pathname)) return null;
    const host = String(place.hostname).toLowerCase();
    const webHosting = place.protocol === 'https:' && LOCAL_HOSTS.indexOf(host) < 0;
    if (!webHosting) return null;
    const native = NATIVE_AGENT.test(place.userAgent || '') || place.nativeApp === true;
    if (native) return null;
    return readConfig(place.config);
  }

  function loaderUrl(publisherId) {
    return AD_SCRIPT_ORIGIN + LOADER_PATH + '?client=' + encodeURIComponent(publisherId);
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { admit: admit, slotId: slotId, loaderUrl: loaderUrl, AD_SCRIPT_ORIGIN: AD_SCRIPT_ORIGIN };
    return;
  }

  function collect(config) {
    const found = [];
    document.querySelectorAll('[data-ovn-ad-slot]').forEach((placement) => {
      const id = slotId(config.slots, placement.getAttribute('data-ovn-ad-slot'));
      // A placement without its mount has nowhere to put the unit: it stays hidden.
      const mount = placement.querySelector('.ad-mount');
      if (id && mount) found.push({ placement: placement, mount: mount, id: id });
    });
    return found;
  }

  function adUnit(publisherId, id) {
    const ins = document.createElement('ins');
    ins.className = 'adsbygoogle';
    ins.style.display = 'block';
    ins.setAttribute('data-ad-client', publisherId);
    ins.setAttribute('data-ad-slot', id);
    ins.setAttribute('data-ad-format', 'auto');
    ins.setAttribute('data-full-width-responsive', 'true');
    return ins;
  }

  function run() {
    let config = null;
    try {
      config = admit({
        pathname: location.pathname,
        hostname: location.hostname,
        protocol: location.protocol,
        userAgent: navigator.userAgent,
        nativeApp: window.ORVANE_NATIVE_APP,
        config: window.ORVANE_ADS,
      });
    } catch (e) {
      // A configuration that throws when read is a configuration that is off.
      config = null;
    }
    if (!config) return;
    let units;
    try {
      units = collect(config);
    } catch (e) {
      return;
    }
    if (!units.length) return;

    units.forEach((unit) => {
      unit.mount.appendChild(adUnit(config.publisherId, unit.id));
      unit.placement.classList.add('ads-enabled');
    });

    const loader = document.createElement('script');
    loader.async = true;
    loader.crossOrigin = 'anonymous';
    loader.src = loaderUrl(config.publisherId);
    loader.addEventListener('load', () => {
      units.forEach(() => {
        try {
          (window.adsbygoogle = window.adsbygoogle || []).push({});
        } catch (err) {
          console.error('Ad unit could not load', err);
        }
      });
    });
    // Blocked or offline: nothing will fill the placements, so they go back to hidden.
    loader.addEventListener('error', () => {
      units.forEach((unit) => unit.placement.classList.remove('ads-enabled'));
    });
    document.head.appendChild(loader);
  }

  run();
})();
