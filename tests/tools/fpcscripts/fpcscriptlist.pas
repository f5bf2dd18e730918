{ Writes and reads script-list files with Free Pascal's own binary object
  writer and reader, the reference the list code is compared with.
    fpcscriptlist write OUTDIR   writes names.dat, flags.dat, folders.dat and
                                 empty.dat
    fpcscriptlist read FILE      prints each script as key=value lines, texts
                                 as hex of their UTF-8 bytes }
program fpcscriptlist;

{$mode objfpc}{$H+}{$codepage utf8}

uses
  Classes, SysUtils;

type
  TScript = record
    Name, Language, Code, Extensions, Condition: UnicodeString;
    Includes: array of UnicodeString;
    HasBreakPoint, BPEnabled: Boolean;
    BPLine, BPPass: Integer;
    Icon: RawByteString;
    Toolbar, ToolsMenu, HideOutput, Refresh: Boolean;
    ShortCut: Integer;
  end;

function IsAscii(const s: UnicodeString): Boolean;
var
  i: Integer;
begin
  for i := 1 to Length(s) do
    if Ord(s[i]) > 127 then
      Exit(False);
  Result := True;
end;

procedure WriteUtf8(W: TBinaryObjectWriter; const s: UnicodeString);
var
  u: RawByteString;
  tag: Byte;
  n: LongInt;
begin
  u := UTF8Encode(s);
  tag := 20;
  n := NtoLE(LongInt(Length(u)));
  W.Write(tag, 1);
  W.Write(n, 4);
  if Length(u) > 0 then
    W.Write(u[1], Length(u));
end;

{ Texts: ASCII as 8-bit strings, UTF-8 when shorter than twice the UTF-16
  count, else UTF-16. }
procedure WriteText(W: TBinaryObjectWriter; const s: UnicodeString);
begin
  if Length(UTF8Encode(s)) < 2 * Length(s) then
  begin
    if IsAscii(s) then
      W.WriteString(AnsiString(s))
    else
      WriteUtf8(W, s);
  end
  else
    W.WriteWideString(WideString(s));
end;

procedure TextProp(W: TBinaryObjectWriter; const Name: String; const s: UnicodeString);
begin
  if s = '' then
    Exit;
  W.BeginProperty(Name);
  WriteText(W, s);
end;

procedure WriteScript(W: TBinaryObjectWriter; const s: TScript);
var
  i: Integer;
  ms: TMemoryStream;
begin
  W.BeginList;
  TextProp(W, 'name', s.Name);
  TextProp(W, 'language', s.Language);
  TextProp(W, 'code', s.Code);
  if Length(s.Includes) > 0 then
  begin
    W.BeginProperty('Includes.Strings');
    W.BeginList;
    for i := 0 to High(s.Includes) do
      if IsAscii(s.Includes[i]) then
        W.WriteString(AnsiString(s.Includes[i]))
      else
        WriteUtf8(W, s.Includes[i]);
    W.EndList;
  end;
  W.BeginProperty('BreakPoints');
  W.BeginCollection;
  if s.HasBreakPoint then
  begin
    W.BeginList;
    TextProp(W, 'Condition', s.Condition);
    W.BeginProperty('Enabled');
    W.WriteBoolean(s.BPEnabled);
    W.BeginProperty('Line');
    W.WriteInteger(s.BPLine);
    W.BeginProperty('PassCount');
    W.WriteInteger(s.BPPass);
    W.EndList;
  end;
  W.EndList;
  if s.Icon <> '' then
  begin
    W.BeginProperty('Icon.Data');
    W.WriteBinary(s.Icon[1], Length(s.Icon));
  end;
  W.BeginProperty('ShowInToolbar');
  W.WriteBoolean(s.Toolbar);
  if s.ToolsMenu then
  begin
    W.BeginProperty('ShowInToolsMenu');
    W.WriteBoolean(True);
  end;
  W.BeginProperty('ShortCut');
  W.WriteInteger(s.ShortCut);
  if s.HideOutput then
  begin
    W.BeginProperty('HideOutputWindow');
    W.WriteBoolean(True);
  end;
  TextProp(W, 'AvailableToFileExtenssions', s.Extensions);
  W.BeginProperty('RefreshGrid');
  W.WriteBoolean(s.Refresh);
  W.EndList;
end;

procedure WriteList(const FileName: String; const Scripts: array of TScript);
var
  f: TFileStream;
  W: TBinaryObjectWriter;
  i: Integer;
  head: AnsiString;
begin
  f := TFileStream.Create(FileName, fmCreate);
  try
    head := 'QuorWSF1.0.1';
    f.WriteBuffer(head[1], Length(head));
    W := TBinaryObjectWriter.Create(f, 4096);
    try
      W.BeginCollection;
      for i := 0 to High(Scripts) do
        WriteScript(W, Scripts[i]);
      W.EndList;
    finally
      W.Free; { flushes }
    end;
  finally
    f.Free;
  end;
end;

function Script(const Name: UnicodeString): TScript;
begin
  Result := Default(TScript);
  Result.Name := Name;
  Result.Language := 'JScript';
  Result.Code := 'echo("' + Name + '");';
end;

{ A 16 x 16 icon of 32-bit pixels: header, one entry, the bitmap header, the
  pixels bottom-up and an empty mask. }
function MakeIcon: RawByteString;
var
  m: TMemoryStream;
  procedure W16(v: Word); begin v := NtoLE(v); m.WriteBuffer(v, 2); end;
  procedure W32(v: LongWord); begin v := NtoLE(v); m.WriteBuffer(v, 4); end;
var
  i: Integer;
begin
  m := TMemoryStream.Create;
  try
    W16(0); W16(1); W16(1);
    m.WriteByte(16); m.WriteByte(16); m.WriteByte(0); m.WriteByte(0);
    W16(1); W16(32); W32(40 + 16 * 16 * 4 + 16 * 4); W32(22);
    W32(40); W32(16); W32(32); W16(1); W16(32); W32(0); W32(16 * 16 * 4 + 16 * 4);
    W32(0); W32(0); W32(0); W32(0);
    for i := 0 to 16 * 16 - 1 do
      if (i mod 16) < 8 then W32($FF1428C8) else W32($FF00A000);
    for i := 0 to 16 * 4 - 1 do
      m.WriteByte(0);
    SetLength(Result, m.Size);
    Move(m.Memory^, Result[1], m.Size);
  finally
    m.Free;
  end;
end;

procedure WriteAll(const Dir: String);
var
  names: array[0..7] of TScript;
  flags: array[0..3] of TScript;
  folders: array[0..3] of TScript;
  none: array of TScript;
  pass: array[0..0] of TScript;
  d: String;
begin
  d := IncludeTrailingPathDelimiter(Dir);
  names[0] := Script(StringOfChar('a', 255));
  names[1] := Script(StringOfChar('b', 256));
  names[2] := Script('Café');
  names[3] := Script('ЖжЖ');
  names[4] := Script('Smile 😀');
  names[5] := Script('Ünïcödé ©');
  names[5].Includes := ['lib', 'Bibliothèque'];
  names[5].Code := 'ЖЖЖЖЖЖЖЖ';
  names[6] := Script('with includes');
  names[6].Includes := ['one', 'two'];
  names[7] := Script('€');
  WriteList(d + 'names.dat', names);

  flags[0] := Script('all off');
  flags[1] := Script('all on');
  with flags[1] do
  begin
    Toolbar := True; ToolsMenu := True; HideOutput := True; Refresh := True;
    ShortCut := 65; Extensions := '.pdf.tif';
    HasBreakPoint := True; BPEnabled := True; BPLine := 3; BPPass := 0; Condition := 'i > 2';
    Icon := MakeIcon;
  end;
  flags[2] := Script('int16 shortcut');
  with flags[2] do
  begin
    ShortCut := $2041; HasBreakPoint := True; BPEnabled := False; BPLine := 40000; BPPass := 0;
    Toolbar := True;
  end;
  flags[3] := Script('int32 shortcut');
  with flags[3] do
  begin
    ShortCut := $C041; Refresh := True; Language := 'VBScript';
  end;
  WriteList(d + 'flags.dat', flags);

  folders[0] := Script('A\x');
  folders[1] := Script('x');
  folders[2] := Script('B\y');
  folders[3] := Script('A\B\x');
  WriteList(d + 'folders.dat', folders);

  SetLength(none, 0);
  WriteList(d + 'empty.dat', none);

  { A pass count other than 0: read, but never kept. }
  pass[0] := Script('pass count');
  with pass[0] do
  begin
    HasBreakPoint := True; BPEnabled := True; BPLine := 7; BPPass := 5;
  end;
  WriteList(d + 'passcount.dat', pass);
end;

{ ---- Reading ------------------------------------------------------------- }

function Hex(const s: RawByteString): String;
var
  i: Integer;
begin
  Result := '';
  for i := 1 to Length(s) do
    Result := Result + LowerCase(IntToHex(Ord(s[i]), 2));
end;

function ReadText(R: TBinaryObjectReader): String;
var
  t: TValueType;
  n: LongInt;
  raw: RawByteString;
  w: UnicodeString;
begin
  t := R.ReadValue;
  case t of
    vaString, vaLString:
      Result := Hex(UTF8Encode(UnicodeString(R.ReadString(t))));
    vaWString:
      begin
        w := UnicodeString(R.ReadWideString);
        Result := Hex(UTF8Encode(w));
      end;
    vaUTF8String:
      begin
        R.Read(n, 4);
        n := LEtoN(n);
        SetLength(raw, n);
        if n > 0 then
          R.Read(raw[1], n);
        Result := Hex(raw);
      end;
  else
    raise EReadError.Create('text expected');
  end;
end;

function ReadInt(R: TBinaryObjectReader): Integer;
var
  t: TValueType;
begin
  t := R.ReadValue;
  case t of
    vaInt8: Result := R.ReadInt8;
    vaInt16: Result := R.ReadInt16;
    vaInt32: Result := R.ReadInt32;
  else
    raise EReadError.Create('integer expected');
  end;
end;

function ReadBool(R: TBinaryObjectReader): String;
begin
  case R.ReadValue of
    vaTrue: Result := 'true';
    vaFalse: Result := 'false';
  else
    raise EReadError.Create('Boolean expected');
  end;
end;

procedure ReadFile(const FileName: String);
var
  f: TFileStream;
  R: TBinaryObjectReader;
  head: array[0..11] of Char;
  p: String;
  ms: TMemoryStream;
  inc: String;
begin
  f := TFileStream.Create(FileName, fmOpenRead);
  try
    f.ReadBuffer(head, 12);
    R := TBinaryObjectReader.Create(f, 4096);
    try
      if R.ReadValue <> vaCollection then
        raise EReadError.Create('collection expected');
      while R.NextValue <> vaNull do
      begin
        if R.NextValue in [vaInt8, vaInt16, vaInt32] then
          ReadInt(R);
        if R.ReadValue <> vaList then
          raise EReadError.Create('item expected');
        WriteLn('script');
        while R.NextValue <> vaNull do
        begin
          p := R.BeginProperty;
          if (p = 'name') or (p = 'language') or (p = 'code') or (p = 'AvailableToFileExtenssions') then
            WriteLn(p, '=', ReadText(R))
          else if (p = 'ShowInToolbar') or (p = 'ShowInToolsMenu') or (p = 'HideOutputWindow')
            or (p = 'RefreshGrid') then
            WriteLn(p, '=', ReadBool(R))
          else if p = 'ShortCut' then
            WriteLn(p, '=', ReadInt(R))
          else if p = 'Includes.Strings' then
          begin
            if R.ReadValue <> vaList then
              raise EReadError.Create('list expected');
            inc := '';
            while R.NextValue <> vaNull do
              inc := inc + ReadText(R) + ',';
            R.ReadValue;
            WriteLn(p, '=', inc);
          end
          else if p = 'BreakPoints' then
          begin
            if R.ReadValue <> vaCollection then
              raise EReadError.Create('collection expected');
            while R.NextValue <> vaNull do
            begin
              if R.ReadValue <> vaList then
                raise EReadError.Create('item expected');
              while R.NextValue <> vaNull do
              begin
                p := R.BeginProperty;
                if p = 'Condition' then
                  WriteLn('bp.Condition=', ReadText(R))
                else if p = 'Enabled' then
                  WriteLn('bp.Enabled=', ReadBool(R))
                else if (p = 'Line') or (p = 'PassCount') then
                  WriteLn('bp.', p, '=', ReadInt(R))
                else
                  R.SkipValue;
              end;
              R.ReadValue;
            end;
            R.ReadValue;
          end
          else if p = 'Icon.Data' then
          begin
            if R.NextValue <> vaBinary then
              raise EReadError.Create('binary expected');
            R.ReadValue;
            ms := TMemoryStream.Create;
            try
              R.ReadBinary(ms);
              SetLength(inc, ms.Size);
              if ms.Size > 0 then
                Move(ms.Memory^, inc[1], ms.Size);
              WriteLn(p, '=', Hex(inc));
            finally
              ms.Free;
            end;
          end
          else
            R.SkipValue;
        end;
        R.ReadValue;
      end;
      R.ReadValue;
    finally
      R.Free;
    end;
  finally
    f.Free;
  end;
end;

begin
  if (ParamCount = 2) and (ParamStr(1) = 'write') then
    WriteAll(ParamStr(2))
  else if (ParamCount = 2) and (ParamStr(1) = 'read') then
    ReadFile(ParamStr(2))
  else
  begin
    WriteLn(StdErr, 'usage: fpcscriptlist write OUTDIR | read FILE');
    Halt(1);
  end;
end.
