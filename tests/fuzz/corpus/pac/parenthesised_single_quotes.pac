function FindProxyForURL(url, host) {
  if (shExpMatch(host, "*.orvo.test")) return ('PROXY a.orvo.test:3128;PROXY	b.orvo.test:3129');
  return "pRoXy c:80; DIRECT";
}
