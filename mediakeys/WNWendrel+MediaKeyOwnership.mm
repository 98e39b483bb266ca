// Ownership of the media keys, driven by the Event Manager's application
// events on the main thread: the public MediaKeyOwnership category and the
// private AppSwitching one. The list and the handler references take no
// lock: the handlers, and so every change of them after creation, run on the
// main thread one event at a time.
#import "WNWendrel+Private.h"

#include <cmath>

NSString *const kMediaKeyUsingBundleIdentifiersDefaultsKey = @"WNApplicationsNeedingMediaKeys";
NSString *const kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey =
    @"WNApplicationsNotNeedingMediaKeys";
NSString *const kIgnoreMediaKeysDefaultsKey = @"WNIgnoreMediaKeys";

namespace {

NSValue *valueForProcess(const ProcessSerialNumber &psn) {
  return [NSValue valueWithBytes:&psn objCType:@encode(ProcessSerialNumber)];
}

// Failed look-ups leave kNoProcess, which names no process: no bundle
// identifier, never this process.
OSStatus appSwitched(EventHandlerCallRef nextHandler, EventRef event, void *userData) {
  ProcessSerialNumber psn = {0, kNoProcess};
  GetFrontProcess(&psn);
  [(WNWendrel *)userData appIsNowFrontmost:psn];
  return CallNextEventHandler(nextHandler, event);
}

OSStatus appTerminated(EventHandlerCallRef nextHandler, EventRef event, void *userData) {
  ProcessSerialNumber psn = {0, kNoProcess};
  GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, NULL, sizeof psn, NULL,
                    &psn);
  [(WNWendrel *)userData appTerminated:psn];
  return CallNextEventHandler(nextHandler, event);
}

}  // namespace

@implementation WNWendrel (MediaKeyOwnership)

+ (BOOL)usesGlobalWendrel {
  if ([[NSUserDefaults standardUserDefaults] boolForKey:kIgnoreMediaKeysDefaultsKey]) return NO;
  return std::floor(NSAppKitVersionNumber) >= NSAppKitVersionNumber10_5;
}

+ (NSArray *)defaultMediaKeyUserBundleIdentifiers {
  NSString *mine = [[NSBundle mainBundle] bundleIdentifier];
  if (!mine) return [NSArray array];
  return [NSArray
      arrayWithObjects:mine,
                       // Apple's own players
                       @"com.apple.iTunes", @"com.apple.Music", @"com.apple.TV",
                       @"com.apple.podcasts", @"com.apple.QuickTimePlayerX",
                       @"com.apple.quicktimeplayer", @"com.apple.DVDPlayer",
                       // music services
                       @"com.spotify.client", @"com.tidal.desktop", @"com.amazon.music",
                       @"com.deezer.deezer-desktop", @"com.qobuz.QobuzDesktop",
                       @"com.netease.163music", @"com.tencent.QQMusicMac",
                       @"com.alexcrichton.Hermes", @"com.sajidanwar.Radiant-Player",
                       @"com.github.th-ch.youtube-music", @"com.beardedspice.BeardedSpice",
                       @"com.sonos.macController",
                       // music players
                       @"com.coppertino.Vox", @"com.swinsian.Swinsian", @"com.foobar2000.mac",
                       @"org.cogx.cog", @"org.clementine-player.clementine", @"com.roon.Roon",
                       @"com.audirvana.Audirvana", @"com.audirvana.Audirvana-Plus",
                       @"tv.plex.plexamp",
                       // video players
                       @"org.videolan.vlc", @"io.mpv", @"com.colliderli.iina", @"org.xbmc.kodi",
                       @"com.firecore.infuse", @"com.Eltima.ElmediaPlayer",
                       @"com.plexapp.plexmediaplayer", @"com.elgato.eyetv", nil];
}

// The object's lock keeps a reader on any thread from seeing a half-replaced
// or already released array while another thread sets it. Only the retain and
// the exchange run under it: the release of the old array, which may free
// anything the array held, comes after.
- (NSArray *)blackListBundleIdentifiers {
  NSArray *list;
  @synchronized(self) {
    list = [_blackListBundleIdentifiers retain];
  }
  return [list autorelease];
}

- (void)setBlackListBundleIdentifiers:(NSArray *)blackListBundleIdentifiers {
  [blackListBundleIdentifiers retain];
  NSArray *old;
  @synchronized(self) {
    old = _blackListBundleIdentifiers;
    _blackListBundleIdentifiers = blackListBundleIdentifiers;
  }
  [old release];
}

- (void)startWatchingAppSwitching {
  // A pair left installed would call this object after its teardown.
  [self stopWatchingAppSwitching];

  EventTypeSpec eventType = {kEventClassApplication, kEventAppFrontSwitched};
  OSStatus err = InstallEventHandler(GetApplicationEventTarget(), appSwitched, 1, &eventType, self,
                                     &_app_switching_ref);
  if (err != noErr)
    __assert_rtn("-[WNWendrel startWatchingAppSwitching]", "WNWendrel", 50, "err == noErr");

  eventType.eventKind = kEventAppTerminated;
  err = InstallEventHandler(GetApplicationEventTarget(), appTerminated, 1, &eventType, self,
                            &_app_terminating_ref);
  if (err != noErr)
    __assert_rtn("-[WNWendrel startWatchingAppSwitching]", "WNWendrel", 54, "err == noErr");
}

- (void)stopWatchingAppSwitching {
  if (_app_switching_ref) {
    RemoveEventHandler(_app_switching_ref);
    _app_switching_ref = NULL;
  }
  if (_app_terminating_ref) {
    RemoveEventHandler(_app_terminating_ref);
    _app_terminating_ref = NULL;
  }
}

- (void)mediaKeyAppListChanged {
  if ([_mediaKeyAppList count] == 0) return;

  ProcessSerialNumber mine = {0, kNoProcess};
  GetCurrentProcess(&mine);
  ProcessSerialNumber first = {0, kNoProcess};
  [[_mediaKeyAppList objectAtIndex:0] getValue:&first];

  Boolean same = false;
  OSErr err = SameProcess(&mine, &first, &same);
  [self setShouldInterceptMediaKeyEvents:(err == noErr && same) ? YES : NO];
}

@end

@implementation WNWendrel (AppSwitching)

- (void)setUpAppSwitching {
  [self startWatchingAppSwitching];
  _mediaKeyAppList = [NSMutableArray new];
  NSArray *blackList = [[NSUserDefaults standardUserDefaults]
      arrayForKey:kMediaKeyUsingBlackListBundleIdentifiersDefaultsKey];
  [self setBlackListBundleIdentifiers:blackList];
}

- (void)tearDownAppSwitching {
  [self stopWatchingAppSwitching];
  [_mediaKeyAppList release];
  _mediaKeyAppList = nil;
  [self setBlackListBundleIdentifiers:nil];
}

- (void)appIsNowFrontmost:(ProcessSerialNumber)psn {
  NSValue *psnValue = valueForProcess(psn);

  NSString *bundleIdentifier = nil;
  CFDictionaryRef info =
      ProcessInformationCopyDictionary(&psn, kProcessDictionaryIncludeAllInformationMask);
  if (info) {
    bundleIdentifier = [[[(NSDictionary *)info objectForKey:(NSString *)kCFBundleIdentifierKey]
        retain] autorelease];
    CFRelease(info);
  }
  if (!bundleIdentifier) return;  // matches neither list

  if ([[self blackListBundleIdentifiers] containsObject:bundleIdentifier]) {
    NSLog(@"Media key event tap was activated by blacklist");
    [self setShouldInterceptMediaKeyEvents:YES];
    return;
  }

  NSArray *needing = [[NSUserDefaults standardUserDefaults]
      arrayForKey:kMediaKeyUsingBundleIdentifiersDefaultsKey];
  if ([needing containsObject:bundleIdentifier]) {
    [_mediaKeyAppList removeObject:psnValue];
    [_mediaKeyAppList insertObject:psnValue atIndex:0];
    [self mediaKeyAppListChanged];
  }
}

- (void)appTerminated:(ProcessSerialNumber)psn {
  [_mediaKeyAppList removeObject:valueForProcess(psn)];
  [self mediaKeyAppListChanged];
}

@end
