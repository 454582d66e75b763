// navigator.sendBeacon: an app-scheme beacon with a Blob, File or FormData body goes out as bytes.
if (navigator.sendBeacon) {
  const beacon = navigator.sendBeacon;
  navigator.sendBeacon = function (...args) {
    const [url, data] = args;
    const address = pageBodies.needsBytes(data) ? inPage(url) : null;
    if (!address) return beacon.apply(this, args);
    // An unreadable body has been reported; the beacon is not sent.
    pageBodies.flatten(data, address).then(({bytes, type}) => {
      beacon.call(navigator, url, type ? new Blob([bytes], {type}) : bytes);
    }, () => {});
    return true;
  };
}
