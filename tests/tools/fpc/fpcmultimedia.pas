{ Writes the multimedia stamp's settings as the class library's property
  lists, through Free Pascal's own binary object writer, into DIR:
  mm-all.raw (every setting away from its default, texts of each stored
  form), mm-defaults.raw (the other identifiers, an empty set, no texts)
  and mm-unknown.raw (mm-defaults with a setting of a later build inside).
  Usage: fpcmultimedia DIR }
program fpcmultimedia;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils, TypInfo;

type
  TMMPlayerExOption = (poAutoStart, poRepeat, poChromeless);

  { The UTF-8 text form, which the stock writer never chooses by itself. }
  TMMObjectWriter = class(TBinaryObjectWriter)
  public
    procedure WriteUTF8(const Bytes: AnsiString);
  end;

procedure TMMObjectWriter.WriteUTF8(const Bytes: AnsiString);
begin
  WriteValue(vaUTF8String);
  WriteDWord(longword(Length(Bytes)));
  if Length(Bytes) > 0 then
    Write(Bytes[1], Length(Bytes));
end;

var
  Dir: string;

procedure Emit(const Name: string; All, Unknown: Boolean);
var
  S: TFileStream;
  W: TMMObjectWriter;
  procedure P(const N: string); begin W.BeginProperty(N); end;
begin
  S := TFileStream.Create(Dir + '/' + Name, fmCreate);
  W := TMMObjectWriter.Create(S, 4096);
  try
    W.BeginList;
    P('Width'); W.WriteSingle(150.5);
    P('Height'); if All then W.WriteSingle(0) else W.WriteSingle(100);
    P('MaintainAspectRatio'); W.WriteBoolean(All);
    if All then begin
      P('PlayerName'); W.WriteString(StringOfChar('r', 255));
    end;
    P('PlayerType'); if All then W.WriteIdent('ptURL') else W.WriteIdent('ptResource');
    if All then begin
      P('MediaFilename'); W.WriteUTF8(UTF8Encode(UnicodeString('/media/clip '#$00E9't'#$00E9'.mp4')));
      P('FlashVars'); W.WriteString(StringOfChar('v', 256));
      P('Resources'); W.WriteWideString(WideString(#$6620#$50CF'='#$6620#$50CF));
      P('PlayListFiles'); W.WriteString('a=b'#13#10'c=d');
      P('Events'); W.WriteString('onActivate=go();'#13#10'onPlay=x(1);');
    end;
    if Unknown then begin
      P('LaterSetting'); W.WriteWideString(WideString('x'#$4E00));
    end;
    P('PlaybackStyle'); if All then W.WriteIdent('psFloating') else W.WriteIdent('psEmbeded');
    P('ActivateType'); if All then W.WriteIdent('mmActivateOnPageVisible') else W.WriteIdent('mmActivateOnPageOpen');
    P('DeactivateType'); if All then W.WriteIdent('mmDisableOnPageClose') else W.WriteIdent('mmDisableOnPageInvisible');
    P('Border'); if All then W.WriteIdent('btThick') else W.WriteIdent('btMedium');
    P('TransparentBackground'); W.WriteBoolean(All);
    P('SWFPassContextMenuClick'); W.WriteBoolean(not All);
    if All then begin
      P('InstanceName'); W.WriteUTF8(UTF8Encode(UnicodeString('Inst'#$00E9)));
    end;
    P('FloatingWindowWidth'); if All then W.WriteInteger(70000) else W.WriteInteger(320);
    P('FloatingWindowHeight'); W.WriteInteger(240);
    P('FloatingWindowHAlign'); if All then W.WriteIdent('alFar') else W.WriteIdent('alCenter');
    P('FloatingWindowVAlign'); if All then W.WriteIdent('alCenter') else W.WriteIdent('alNear');
    P('FloatingWindowHOffset'); W.WriteInteger(-5);
    P('FloatingWindowVOffset'); if All then W.WriteInteger(300) else W.WriteInteger(-40000);
    P('PlayerExOptions');
    if All then
      W.WriteSet(1 or 4, TypeInfo(TMMPlayerExOption))
    else
      W.WriteSet(0, TypeInfo(TMMPlayerExOption));
    if All then begin
      P('PosterFilename'); W.WriteString('emb:\\poster.png');
    end;
    W.EndList;
  finally
    W.Free;
    S.Free;
  end;
end;

begin
  if ParamCount <> 1 then begin
    WriteLn(StdErr, 'usage: fpcmultimedia DIR');
    Halt(2);
  end;
  Dir := ParamStr(1);
  Emit('mm-all.raw', True, False);
  Emit('mm-defaults.raw', False, False);
  Emit('mm-unknown.raw', False, True);
end.
