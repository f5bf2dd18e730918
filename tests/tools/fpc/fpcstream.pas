{ Writes and reads component streams with Free Pascal's own streaming, the
  reference the codec's tests compare with.
    fpcstream write OUTDIR   writes fixture.tpl (zlib: the component, then the
                             bytes "AFTER"), fixture.raw (the bare component)
                             and props.raw (a bare property list of values)
    fpcstream read FILE      reads FILE (zlib) into a TFixture, skipping only
                             unknown properties, and prints Name=value lines
    fpcstream writesig OUTDIR  writes signature templates ("SIG-1.0", then
                             zlib) of a TSignTemplate class: default.sig,
                             full.sig, strings.sig, certdata.sig, older.sig
    fpcstream benchsig GRAPHIC PFX N DIR  N round trips of a template that
                             carries PFX's bytes and, after the component,
                             GRAPHIC's: saved to memory through zlib, loaded
                             back, both files unpacked into DIR and deleted;
                             prints the milliseconds
  Texts of a signature template are written as the class library the
  templates come from writes them: plain ASCII as short or long strings,
  other 8-bit texts as UTF-8, other UTF-16 texts as UTF-8 when that is shorter
  than two bytes a character, else as UTF-16. TSigObjectWriter does that;
  the rest is Free Pascal's own streaming. }
program fpcstream;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils, zstream;

type
  TUnits = (uMM, uCM, uInch);
  TFontStyleX = (fsBold, fsItalic, fsUnderline);
  TFontStylesX = set of TFontStyleX;

  TFixtureItem = class(TCollectionItem)
  private
    FCaption: AnsiString;
    FValue: Integer;
  published
    property Caption: AnsiString read FCaption write FCaption;
    property Value: Integer read FValue write FValue;
  end;

  TFixture = class(TComponent)
  private
    FText, FLong, FLatin: AnsiString;
    FTitle: UnicodeString;
    FCount: Integer;
    FBig: Int64;
    FFlag: Boolean;
    FUnits: TUnits;
    FStyle: TFontStylesX;
    FScale: Double;
    FItems: TCollection;
    FSingleVal: Single;
    FCurrVal: Currency;
    FDateVal: TDateTime;
    FWideVal: WideString;
    FBlob: AnsiString;
    FWithDefined: Boolean;
    procedure ReadSingle(Reader: TReader);
    procedure WriteSingle(Writer: TWriter);
    procedure ReadCurr(Reader: TReader);
    procedure WriteCurr(Writer: TWriter);
    procedure ReadDate(Reader: TReader);
    procedure WriteDate(Writer: TWriter);
    procedure ReadWide(Reader: TReader);
    procedure WriteWide(Writer: TWriter);
    procedure ReadList(Reader: TReader);
    procedure WriteList(Writer: TWriter);
    procedure ReadBlob(Stream: TStream);
    procedure WriteBlob(Stream: TStream);
  protected
    procedure DefineProperties(Filer: TFiler); override;
    procedure GetChildren(Proc: TGetChildProc; Root: TComponent); override;
  public
    constructor Create(AOwner: TComponent); override;
    destructor Destroy; override;
  published
    property Text: AnsiString read FText write FText;
    property Long: AnsiString read FLong write FLong;
    property Latin: AnsiString read FLatin write FLatin;
    property Title: UnicodeString read FTitle write FTitle;
    property Count: Integer read FCount write FCount;
    property Big: Int64 read FBig write FBig;
    property Flag: Boolean read FFlag write FFlag;
    property Units: TUnits read FUnits write FUnits;
    property Style: TFontStylesX read FStyle write FStyle;
    property Scale: Double read FScale write FScale;
    property Items: TCollection read FItems write FItems;
  end;

  TChildFixture = class(TComponent)
  private
    FTag2: Integer;
  published
    property Tag2: Integer read FTag2 write FTag2;
  end;

  { Signature templates. }
  TRectPosition = (recPTopLeft, recPTopCenter, recPTopRight, recPCenterLeft, recPCenter,
    recPCenterRight, recPBottomLeft, recPBottomCenter, recPBottomRight);
  { Scoped: the fixture's TUnits holds names of the same spelling. }
  {$scopedenums on}
  TSigUnits = (uInches, uCM, uMM, uPicas, uPoints);
  {$scopedenums off}
  TColor = type LongInt;

  TSigObjectWriter = class(TBinaryObjectWriter)
  private
    procedure WriteUTF8Bytes(const U: RawByteString);
  public
    procedure WriteString(const Value: String); override;
    procedure WriteUnicodeString(const Value: UnicodeString); override;
  end;

  TSignTemplate = class(TComponent)
  private
    FStr: array[0..15] of AnsiString;
    FGraphic: UnicodeString;
    FAppearanceType, FGraphicPageIndex, FTolerance, FPageIndex, FPositionType,
      FSaveMode, FTSAHash, FSignHash: Integer;
    FPatterned, FRelToKeyword, FEmbed, FAddTimeStamp: Boolean;
    FTransparentColor: TColor;
    FMainPosition: TRectPosition;
    FUnits: TSigUnits;
    FHasCert: Boolean;
    FIssuer, FSubject, FSerial: AnsiString;
    FCertData: AnsiString;
    function GetStr(Index: Integer): AnsiString;
    procedure SetStr(Index: Integer; const Value: AnsiString);
    function StrStored(Index: Integer): Boolean;
    function GraphicStored: Boolean;
    procedure ReadCert(Reader: TReader);
    procedure WriteCert(Writer: TWriter);
    procedure ReadCertData(Stream: TStream);
    procedure WriteCertData(Stream: TStream);
  protected
    procedure DefineProperties(Filer: TFiler); override;
  public
    constructor Create(AOwner: TComponent); override;
  published
    property SignersName: AnsiString index 0 read GetStr write SetStr stored StrStored;
    property SignersReason: AnsiString index 1 read GetStr write SetStr stored StrStored;
    property SignersLocation: AnsiString index 2 read GetStr write SetStr stored StrStored;
    property SignersContactInfo: AnsiString index 3 read GetStr write SetStr stored StrStored;
    property AppearanceType: Integer read FAppearanceType write FAppearanceType;
    property AppearanceGraphicFilename: UnicodeString read FGraphic write FGraphic stored GraphicStored;
    property GraphicPageIndex: Integer read FGraphicPageIndex write FGraphicPageIndex;
    property PatternedCanvas: Boolean read FPatterned write FPatterned;
    property TransparentColor: TColor read FTransparentColor write FTransparentColor;
    property TransparentColorTolerance: Integer read FTolerance write FTolerance;
    property SignPosPageIndex: Integer read FPageIndex write FPageIndex;
    property SignPosPagesList: AnsiString index 4 read GetStr write SetStr stored StrStored;
    property SignatureFieldName: AnsiString index 5 read GetStr write SetStr stored StrStored;
    property SignPositionType: Integer read FPositionType write FPositionType;
    property SignatureX: AnsiString index 6 read GetStr write SetStr stored StrStored;
    property SignatureY: AnsiString index 7 read GetStr write SetStr stored StrStored;
    property SignatureWidth: AnsiString index 8 read GetStr write SetStr stored StrStored;
    property SignatureHeight: AnsiString index 9 read GetStr write SetStr stored StrStored;
    property SignatureXOffset: AnsiString index 10 read GetStr write SetStr stored StrStored;
    property SignatureYOffset: AnsiString index 11 read GetStr write SetStr stored StrStored;
    property RelativeMainPosition: TRectPosition read FMainPosition write FMainPosition;
    property RelativeToKeywordPosition: Boolean read FRelToKeyword write FRelToKeyword;
    property RelativeKeyword: AnsiString index 12 read GetStr write SetStr stored StrStored;
    property Units: TSigUnits read FUnits write FUnits;
    property FileSaveModeType: Integer read FSaveMode write FSaveMode;
    property EmbedResources: Boolean read FEmbed write FEmbed;
    property AddTimeStamp: Boolean read FAddTimeStamp write FAddTimeStamp;
    property TSAUrl: AnsiString index 13 read GetStr write SetStr stored StrStored;
    property TSAUserName: AnsiString index 14 read GetStr write SetStr stored StrStored;
    property TSAPassword: AnsiString index 15 read GetStr write SetStr stored StrStored;
    property TSAHashAlgIndex: Integer read FTSAHash write FTSAHash;
    property SignHashAlgIndex: Integer read FSignHash write FSignHash;
  end;

  TSkipper = class
    procedure NotFound(Reader: TReader; Instance: TPersistent; var PropName: string;
      IsPath: Boolean; var Handled, Skip: Boolean);
  end;

constructor TFixture.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FItems := TCollection.Create(TFixtureItem);
end;

destructor TFixture.Destroy;
begin
  FItems.Free;
  inherited Destroy;
end;

procedure TFixture.ReadSingle(Reader: TReader); begin FSingleVal := Reader.ReadSingle; end;
procedure TFixture.WriteSingle(Writer: TWriter); begin Writer.WriteSingle(FSingleVal); end;
procedure TFixture.ReadCurr(Reader: TReader); begin FCurrVal := Reader.ReadCurrency; end;
procedure TFixture.WriteCurr(Writer: TWriter); begin Writer.WriteCurrency(FCurrVal); end;
procedure TFixture.ReadDate(Reader: TReader); begin FDateVal := Reader.ReadDate; end;
procedure TFixture.WriteDate(Writer: TWriter); begin Writer.WriteDate(FDateVal); end;
procedure TFixture.ReadWide(Reader: TReader); begin FWideVal := Reader.ReadWideString; end;
procedure TFixture.WriteWide(Writer: TWriter); begin Writer.WriteWideString(FWideVal); end;

procedure TFixture.ReadList(Reader: TReader);
begin
  Reader.ReadListBegin;
  while not Reader.EndOfList do
    Reader.Driver.SkipValue;
  Reader.ReadListEnd;
end;

procedure TFixture.WriteList(Writer: TWriter);
begin
  Writer.WriteListBegin;
  Writer.WriteInteger(1);
  Writer.WriteString('two');
  Writer.WriteBoolean(True);
  Writer.WriteListEnd;
end;

procedure TFixture.ReadBlob(Stream: TStream);
begin
  SetLength(FBlob, Stream.Size);
  if Stream.Size > 0 then
    Stream.ReadBuffer(FBlob[1], Stream.Size);
end;

procedure TFixture.WriteBlob(Stream: TStream);
begin
  if Length(FBlob) > 0 then
    Stream.WriteBuffer(FBlob[1], Length(FBlob));
end;

procedure TFixture.DefineProperties(Filer: TFiler);
begin
  inherited DefineProperties(Filer);
  Filer.DefineProperty('SingleVal', @ReadSingle, @WriteSingle, FWithDefined);
  Filer.DefineProperty('CurrVal', @ReadCurr, @WriteCurr, FWithDefined);
  Filer.DefineProperty('DateVal', @ReadDate, @WriteDate, FWithDefined);
  Filer.DefineProperty('WideVal', @ReadWide, @WriteWide, FWithDefined);
  Filer.DefineProperty('ListVal', @ReadList, @WriteList, FWithDefined);
  Filer.DefineBinaryProperty('Blob', @ReadBlob, @WriteBlob, FWithDefined);
end;

procedure TFixture.GetChildren(Proc: TGetChildProc; Root: TComponent);
var
  I: Integer;
begin
  for I := 0 to ComponentCount - 1 do
    Proc(Components[I]);
end;

procedure TSkipper.NotFound(Reader: TReader; Instance: TPersistent; var PropName: string;
  IsPath: Boolean; var Handled, Skip: Boolean);
begin
  Skip := True;
end;

function Fixture: TFixture;
var
  Item: TFixtureItem;
  Child: TChildFixture;
begin
  Result := TFixture.Create(nil);
  Result.Name := 'Fixture1';
  Result.Text := 'plain';
  Result.Long := StringOfChar('L', 300);
  Result.Latin := 'caf'#$E9;
  Result.Count := -70000;
  Result.Big := Int64(1) shl 40;
  Result.Flag := True;
  Result.Units := uInch;
  Result.Style := [fsBold, fsUnderline];
  Result.Scale := 0.1;
  Item := Result.Items.Add as TFixtureItem;
  Item.Caption := 'first';
  Item.Value := 300;
  Item := Result.Items.Add as TFixtureItem;
  Item.Value := -2;
  Result.FWithDefined := True;
  Result.FSingleVal := 2.5;
  Result.FCurrVal := 12.3456;
  Result.FDateVal := 45000.25;
  Result.FWideVal := WideString(#$4E00'x');
  Result.FBlob := #0#1#2#$FF;
  Child := TChildFixture.Create(Result);
  Child.Name := 'Child1';
  Child.Tag2 := 7;
end;

procedure WriteFixtures(const Dir: string);
var
  F: TFixture;
  Raw: TFileStream;
  Z: TCompressionStream;
  After: AnsiString;
  W: TWriter;
begin
  F := Fixture;
  try
    Raw := TFileStream.Create(Dir + '/fixture.tpl', fmCreate);
    try
      Z := TCompressionStream.Create(cldefault, Raw);
      try
        Z.WriteComponent(F);
        After := 'AFTER';
        Z.WriteBuffer(After[1], Length(After));
      finally
        Z.Free;
      end;
    finally
      Raw.Free;
    end;
    Raw := TFileStream.Create(Dir + '/fixture.raw', fmCreate);
    try
      Raw.WriteComponent(F);
    finally
      Raw.Free;
    end;
    Raw := TFileStream.Create(Dir + '/props.raw', fmCreate);
    try
      W := TWriter.Create(Raw, 4096);
      try
        W.WriteListBegin;
        W.Driver.BeginProperty('I8'); W.WriteInteger(-5);
        W.Driver.BeginProperty('I16'); W.WriteInteger(1000);
        W.Driver.BeginProperty('I32'); W.WriteInteger(-100000);
        W.Driver.BeginProperty('I64'); W.WriteInteger(Int64(-1) shl 40);
        W.Driver.BeginProperty('Ext'); W.WriteFloat(-1.5);
        W.Driver.BeginProperty('Sgl'); W.WriteSingle(0.25);
        W.Driver.BeginProperty('Cur'); W.WriteCurrency(-0.0001);
        W.Driver.BeginProperty('Dat'); W.WriteDate(1.5);
        W.Driver.BeginProperty('Str'); W.WriteString('abc');
        W.Driver.BeginProperty('LStr'); W.WriteString(StringOfChar('z', 256));
        W.Driver.BeginProperty('WStr'); W.WriteWideString(WideString(#$00E9#$4E8C));
        W.Driver.BeginProperty('Id'); W.WriteIdent('recPCenter');
        W.Driver.BeginProperty('F'); W.WriteBoolean(False);
        W.Driver.BeginProperty('T'); W.WriteBoolean(True);
        W.Driver.BeginProperty('Nil'); W.WriteIdent('nil');
        W.WriteListEnd;
      finally
        W.Free;
      end;
    finally
      Raw.Free;
    end;
  finally
    F.Free;
  end;
end;

function Hex(const S: AnsiString): string;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to Length(S) do
    Result := Result + LowerCase(IntToHex(Ord(S[I]), 2));
end;

procedure ReadFixture(const FileName: string);
var
  F: TFixture;
  Raw: TFileStream;
  Z: TDecompressionStream;
  R: TReader;
  S: TSkipper;
  I, St: Integer;
  Fmt: TFormatSettings;
begin
  Fmt := DefaultFormatSettings;
  Fmt.DecimalSeparator := '.';
  F := TFixture.Create(nil);
  S := TSkipper.Create;
  Raw := TFileStream.Create(FileName, fmOpenRead);
  Z := TDecompressionStream.Create(Raw);
  R := TReader.Create(Z, 1);
  try
    R.OnPropertyNotFound := @S.NotFound;
    R.ReadRootComponent(F);
    WriteLn('Name=', F.Name);
    WriteLn('Text=', F.Text);
    WriteLn('Long=', Hex(F.Long));
    WriteLn('Latin=', Hex(F.Latin));
    WriteLn('Title=', Hex(UTF8Encode(F.Title)));
    WriteLn('Count=', F.Count);
    WriteLn('Big=', F.Big);
    WriteLn('Flag=', F.Flag);
    WriteLn('Units=', Ord(F.Units));
    St := 0;
    if fsBold in F.Style then St := St or 1;
    if fsItalic in F.Style then St := St or 2;
    if fsUnderline in F.Style then St := St or 4;
    WriteLn('Style=', St);
    WriteLn('Scale=', FloatToStrF(F.Scale, ffGeneral, 17, 0, Fmt));
    for I := 0 to F.Items.Count - 1 do
      WriteLn('Item=', TFixtureItem(F.Items.Items[I]).Caption, ',', TFixtureItem(F.Items.Items[I]).Value);
  finally
    R.Free;
    Z.Free;
    Raw.Free;
    S.Free;
    F.Free;
  end;
end;

{ ---- Signature templates ---- }

const
  ColorNames: array[0..5] of TIdentMapEntry = (
    (Value: $000000; Name: 'clBlack'), (Value: $0000FF; Name: 'clRed'),
    (Value: $FF0000; Name: 'clBlue'), (Value: $FFFFFF; Name: 'clWhite'),
    (Value: $1FFFFFFF; Name: 'clNone'), (Value: $20000000; Name: 'clDefault'));

function ColorToIdent(Color: LongInt; var Ident: String): Boolean;
begin
  Result := IntToIdent(Color, Ident, ColorNames);
end;

function IdentToColor(const Ident: string; var Color: LongInt): Boolean;
begin
  Result := IdentToInt(Ident, Color, ColorNames);
end;

function IsAscii(const S: RawByteString): Boolean;
var
  I: Integer;
begin
  Result := True;
  for I := 1 to Length(S) do
    if Ord(S[I]) >= $80 then
      Exit(False);
end;

{ Bytes of the templates' 8-bit texts are Latin-1 here (no byte from $80 to $9F). }
function Latin1ToUTF8(const S: RawByteString): RawByteString;
var
  I: Integer;
  B: Byte;
begin
  Result := '';
  for I := 1 to Length(S) do
  begin
    B := Ord(S[I]);
    if B < $80 then
      Result := Result + Chr(B)
    else
      Result := Result + Chr($C0 or (B shr 6)) + Chr($80 or (B and $3F));
  end;
end;

procedure TSigObjectWriter.WriteUTF8Bytes(const U: RawByteString);
begin
  WriteValue(vaUTF8String);
  WriteDWord(LongWord(Length(U)));
  if Length(U) > 0 then
    Write(U[1], Length(U));
end;

procedure TSigObjectWriter.WriteString(const Value: String);
begin
  if IsAscii(Value) then
    inherited WriteString(Value)
  else
    WriteUTF8Bytes(Latin1ToUTF8(Value));
end;

procedure TSigObjectWriter.WriteUnicodeString(const Value: UnicodeString);
var
  U: RawByteString;
  I: Integer;
begin
  U := UTF8Encode(Value);
  if Length(U) = Length(Value) then
  begin
    SetLength(U, Length(Value));
    for I := 1 to Length(Value) do
      U[I] := Chr(Ord(Value[I]));
    inherited WriteString(U);
  end
  else if Length(U) < 2 * Length(Value) then
    WriteUTF8Bytes(U)
  else
    WriteWideString(WideString(Value));
end;

constructor TSignTemplate.Create(AOwner: TComponent);
begin
  inherited Create(AOwner);
  FGraphicPageIndex := 1;
  FTransparentColor := $1FFFFFFF;
  FPageIndex := 1;
  FPositionType := 1;
  FStr[6] := '0';
  FStr[7] := '0';
  FStr[8] := '100';
  FStr[9] := '100';
  FStr[10] := '0';
  FStr[11] := '0';
  FMainPosition := recPCenter;
  FUnits := TSigUnits.uMM;
  FSaveMode := 2;
  FTSAHash := 1;
  FSignHash := 1;
end;

function TSignTemplate.GetStr(Index: Integer): AnsiString; begin Result := FStr[Index]; end;
procedure TSignTemplate.SetStr(Index: Integer; const Value: AnsiString); begin FStr[Index] := Value; end;
function TSignTemplate.StrStored(Index: Integer): Boolean; begin Result := FStr[Index] <> ''; end;
function TSignTemplate.GraphicStored: Boolean; begin Result := FGraphic <> ''; end;

procedure TSignTemplate.ReadCert(Reader: TReader);
begin
  FIssuer := Reader.ReadString;
  FSubject := Reader.ReadString;
  FSerial := Reader.ReadString;
  FHasCert := True;
end;

procedure TSignTemplate.WriteCert(Writer: TWriter);
begin
  Writer.WriteString(FIssuer);
  Writer.WriteString(FSubject);
  Writer.WriteString(FSerial);
end;

procedure TSignTemplate.ReadCertData(Stream: TStream);
begin
  SetLength(FCertData, Stream.Size);
  if Stream.Size > 0 then
    Stream.ReadBuffer(FCertData[1], Stream.Size);
end;

procedure TSignTemplate.WriteCertData(Stream: TStream);
begin
  if Length(FCertData) > 0 then
    Stream.WriteBuffer(FCertData[1], Length(FCertData));
end;

procedure TSignTemplate.DefineProperties(Filer: TFiler);
begin
  inherited DefineProperties(Filer);
  Filer.DefineProperty('SelectedCert', @ReadCert, @WriteCert, FHasCert);
  if FEmbed then
    Filer.DefineBinaryProperty('SelectedCertData', @ReadCertData, @WriteCertData, FHasCert);
end;

procedure WriteSig(const FileName: string; T: TSignTemplate);
var
  F: TFileStream;
  Z: TCompressionStream;
  D: TSigObjectWriter;
  W: TWriter;
  Head: AnsiString;
begin
  F := TFileStream.Create(FileName, fmCreate);
  try
    Head := 'SIG-1.0';
    F.WriteBuffer(Head[1], 7);
    Z := TCompressionStream.Create(cldefault, F);
    try
      D := TSigObjectWriter.Create(Z, 4096);
      try
        W := TWriter.Create(D);
        try
          W.WriteDescendent(T, nil);
        finally
          W.Free;
        end;
      finally
        D.Free;
      end;
    finally
      Z.Free;
    end;
  finally
    F.Free;
  end;
end;

procedure WriteSigFixtures(const Dir: string);
var
  T: TSignTemplate;
  I: Integer;
begin
  T := TSignTemplate.Create(nil);
  try
    WriteSig(Dir + '/default.sig', T);
  finally
    T.Free;
  end;

  { Every property set (the time-stamp password is never written). }
  T := TSignTemplate.Create(nil);
  try
    T.SignersName := 'Jane Doe';
    T.SignersReason := 'I approve';
    T.SignersLocation := 'Berlin';
    T.SignersContactInfo := 'jane@example.org';
    T.AppearanceType := 1;
    T.AppearanceGraphicFilename := '/home/jane/sign.png';
    T.GraphicPageIndex := 300;
    T.PatternedCanvas := True;
    T.TransparentColor := $FFFFFF;
    T.TransparentColorTolerance := 40000;
    T.SignPosPageIndex := -2;
    T.SignPosPagesList := '1-3';
    T.SignatureFieldName := 'Sig1.Inner';
    T.SignPositionType := 0;
    T.SignatureX := '10.5';
    T.SignatureY := '20';
    T.SignatureWidth := '80';
    T.SignatureHeight := '30';
    T.SignatureXOffset := '-5';
    T.SignatureYOffset := '7';
    T.RelativeMainPosition := recPBottomRight;
    T.RelativeToKeywordPosition := True;
    T.RelativeKeyword := 'Signature:';
    T.Units := TSigUnits.uInches;
    T.FileSaveModeType := 0;
    T.EmbedResources := False;
    T.AddTimeStamp := True;
    T.TSAUrl := 'http://tsa.example.org/';
    T.TSAUserName := 'tsauser';
    T.TSAHashAlgIndex := 2;
    T.SignHashAlgIndex := 3;
    WriteSig(Dir + '/full.sig', T);
  finally
    T.Free;
  end;

  { Text forms and colours: 255 and 256 bytes, UTF-8 and UTF-16, a colour
    with no name, empty texts that are not written. }
  T := TSignTemplate.Create(nil);
  try
    T.SignersName := StringOfChar('a', 255);
    T.SignersReason := StringOfChar('b', 256);
    T.SignersLocation := 'M'#$FC'nchen';
    T.SignersContactInfo := StringOfChar(#$E9, 200);
    T.AppearanceGraphicFilename := UnicodeString('/tmp/caf') + WideChar($E9) + UnicodeString('.png');
    T.SignatureFieldName := StringOfChar('f', 256);
    T.SignatureWidth := '';
    T.TransparentColor := $00123456;
    T.Units := TSigUnits.uPoints;
    T.RelativeMainPosition := recPTopLeft;
    T.FHasCert := True;
    T.FIssuer := 'CN=Test CA, O=Example';
    T.FSubject := 'J'#$F6'rg Example';
    T.FSerial := '01A2B3C4D5E6F708';
    WriteSig(Dir + '/strings.sig', T);
  finally
    T.Free;
  end;

  { A graphic name written as UTF-16, a named colour, the ID's data. }
  T := TSignTemplate.Create(nil);
  try
    T.AppearanceGraphicFilename := UnicodeString(WideChar($7F72)) + WideChar($540D) + WideChar($7F72) + WideChar($540D) + UnicodeString('.PDF');
    T.TransparentColor := $0000FF;
    T.FHasCert := True;
    T.FIssuer := 'Issuer';
    T.FSubject := 'Subject';
    T.FSerial := '0A';
    T.EmbedResources := True;
    SetLength(T.FCertData, 300);
    for I := 1 to 300 do
      T.FCertData[I] := Chr((I * 7) and $FF);
    WriteSig(Dir + '/certdata.sig', T);
  finally
    T.Free;
  end;

  { A template of an older version that still held the time-stamp password. }
  T := TSignTemplate.Create(nil);
  try
    T.AddTimeStamp := True;
    T.TSAUrl := 'http://tsa.example.org/';
    T.TSAUserName := 'tsauser';
    T.TSAPassword := 'Old-Pass-7';
    WriteSig(Dir + '/older.sig', T);
  finally
    T.Free;
  end;
end;

function FileBytes(const FileName: string): AnsiString;
var
  F: TFileStream;
begin
  F := TFileStream.Create(FileName, fmOpenRead);
  try
    SetLength(Result, F.Size);
    if F.Size > 0 then
      F.ReadBuffer(Result[1], F.Size);
  finally
    F.Free;
  end;
end;

procedure SaveBytes(const FileName: string; const Data: AnsiString);
var
  F: TFileStream;
begin
  F := TFileStream.Create(FileName, fmCreate);
  try
    if Length(Data) > 0 then
      F.WriteBuffer(Data[1], Length(Data));
  finally
    F.Free;
  end;
end;

procedure BenchSig(const Graphic, Pfx: string; N: Integer; const Dir: string);
var
  T, Back: TSignTemplate;
  Mem: TMemoryStream;
  Z: TCompressionStream;
  U: TDecompressionStream;
  D: TSigObjectWriter;
  W: TWriter;
  R: TReader;
  G, Head, Data: AnsiString;
  Len: LongInt;
  I: Integer;
  Start: QWord;
begin
  G := FileBytes(Graphic);
  T := TSignTemplate.Create(nil);
  T.SignersName := 'Jane Doe';
  T.AppearanceType := 1;
  T.AppearanceGraphicFilename := Graphic;
  T.EmbedResources := True;
  T.FHasCert := True;
  T.FIssuer := 'Issuer';
  T.FSubject := 'Subject';
  T.FSerial := '0A';
  T.FCertData := FileBytes(Pfx);
  Mem := TMemoryStream.Create;
  Start := GetTickCount64;
  for I := 1 to N do
  begin
    Mem.Clear;
    Head := 'SIG-1.0';
    Mem.WriteBuffer(Head[1], 7);
    Z := TCompressionStream.Create(cldefault, Mem);
    D := TSigObjectWriter.Create(Z, 4096);
    W := TWriter.Create(D);
    W.WriteDescendent(T, nil);
    W.Free;
    D.Free;
    Len := Length(G);
    Z.WriteBuffer(Len, 4);
    Z.WriteBuffer(G[1], Len);
    Z.Free;

    Mem.Position := 7;
    Back := TSignTemplate.Create(nil);
    U := TDecompressionStream.Create(Mem);
    R := TReader.Create(U, 1);
    R.ReadRootComponent(Back);
    R.Free;
    U.ReadBuffer(Len, 4);
    SetLength(Data, Len);
    U.ReadBuffer(Data[1], Len);
    U.Free;
    SaveBytes(Dir + '/pfx.tmp', Back.FCertData);
    SaveBytes(Dir + '/graphic.png', Data);
    DeleteFile(Dir + '/pfx.tmp');
    DeleteFile(Dir + '/graphic.png');
    Back.Free;
  end;
  WriteLn(GetTickCount64 - Start);
  Mem.Free;
  T.Free;
end;

begin
  RegisterClasses([TFixture, TChildFixture]);
  if (ParamCount = 2) and (ParamStr(1) = 'write') then
    WriteFixtures(ParamStr(2))
  else if (ParamCount = 2) and (ParamStr(1) = 'writesig') then
  begin
    RegisterIntegerConsts(TypeInfo(TColor), @IdentToColor, @ColorToIdent);
    WriteSigFixtures(ParamStr(2));
  end
  else if (ParamCount = 5) and (ParamStr(1) = 'benchsig') then
  begin
    RegisterIntegerConsts(TypeInfo(TColor), @IdentToColor, @ColorToIdent);
    RegisterClasses([TSignTemplate]);
    BenchSig(ParamStr(2), ParamStr(3), StrToInt(ParamStr(4)), ParamStr(5));
  end
  else if (ParamCount = 2) and (ParamStr(1) = 'read') then
    ReadFixture(ParamStr(2))
  else begin
    WriteLn(StdErr, 'usage: fpcstream write OUTDIR | fpcstream writesig OUTDIR | fpcstream benchsig GRAPHIC PFX N DIR | fpcstream read FILE');
    Halt(1);
  end;
end.
